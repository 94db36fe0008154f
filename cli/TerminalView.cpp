/*
 * Shares one terminal between listed values on stdout and a progress bar and messages on stderr.
 * Each printing method first calls EraseProgress, so its text starts on a cleared line; ListLine
 * then redraws the bar, while messages leave that to a later ShowCount. Without a terminal on
 * stderr the bar is neither drawn nor erased.
 */
#include "cli/TerminalView.h"

#include "cli/Terminal.h"
#include "platform/Exceptions.h"
#include "platform/ShownText.h"

#include <iostream>

TerminalView::TerminalView(int32_t correction, const RunPlan& plan)
    : correction_(correction), plan_(plan), progress_(StandardErrorIsTerminal()) {}

void TerminalView::ShowCount(int32_t) {
    if (!progress_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (stored_ == shown_ && now - drawn_ < std::chrono::seconds(1))
        return;
    shown_ = stored_;
    if (now - drawn_ < std::chrono::milliseconds(100))
        return;
    drawn_ = now;
    Draw();
}

void TerminalView::ListLine(const std::string& line) {
    EraseProgress();
    // The break line carries the instrument's carriage return; the terminal ends lines
    // itself.
    std::string text = line;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    std::cout << text << '\n' << std::flush;
    if (progress_)
        Draw();
}

void TerminalView::ShowMessage(const std::string& text) {
    EraseProgress();
    std::cerr << ShownText(text) << '\n';
}

void TerminalView::ShowError(const std::string& message) {
    EraseProgress();
    std::cerr << ShownText(ErrorBoxText(message)) << '\n';
}

void TerminalView::Note(const std::string& text) {
    EraseProgress();
    std::cerr << text << '\n';
}

void TerminalView::EraseProgress() {
    // drawn_ keeps its zero value until ShowCount first draws, so earlier messages go out without
    // the erase sequence.
    if (progress_ && drawn_ != std::chrono::steady_clock::time_point{})
        std::cerr << "\r\x1b[K" << std::flush;
}

// "[#####.....] 1234/2000  経過 0:12  残り 0:08" on one line.
void TerminalView::Draw() {
    constexpr int kWidth = 30;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
    const ProgressTexts texts = ProgressOf(plan_, shown_, elapsed);
    // Rounds down: a Permille of 617 gives 18 '#' and 12 '.'. Permille must stay within 0..1000,
    // as a negative count would become a huge string length.
    const int filled = texts.Permille * kWidth / 1000;
    std::cerr << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] "
              << texts.Line << "\x1b[K" << std::flush;
}
