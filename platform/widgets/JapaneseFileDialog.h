// Qt's own file dialog wholly in Japanese. The installed Qt catalogue translates the dialog but
// not the type column, whose texts come from the file icon provider ("Folder", and the
// file's MIME comment in the system's language), and the dialog sizes its columns for short
// English dates, so a Japanese date is cut off.
#pragma once

class QFileDialog;
class QFileInfo;
class QString;

// The type column's text for `info`: "フォルダー", "CSV ファイル", "ファイル" and the like.
QString JapaneseFileType(const QFileInfo& info);

// Gives `dialog` (Qt's own, not the platform's) the Japanese type texts and columns wide
// enough for their contents: a size, a type and a date in the system's short format.
void MakeJapanese(QFileDialog& dialog);
