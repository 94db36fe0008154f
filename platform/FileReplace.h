// The all-or-nothing replacement of result files: a pair of finished text files is put in place
// as one step, and what a save killed half-way left in a folder is put back by the next save
// into it.
#pragma once

#include <string>
#include <vector>

class TextFileWriter;

// Commits two finished files as one step as far as the file system allows: until both are in
// place the earlier targets stay reachable, and when the second cannot be committed the first
// gets its earlier content back (or is removed when it did not exist before), so a failure
// leaves both targets as they were. Killed half-way, the next save into the folder puts the
// earlier files back.
void CommitTogether(TextFileWriter& first, TextFileWriter& second);

// The hidden temporaries of saves that were killed, as the next save into `folder` sees them;
// for tests.
std::vector<std::string> SaveTemporariesIn(const std::string& folder);
