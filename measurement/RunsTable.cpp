/*
 * Turns selected run summaries into display rows and statistics across the runs, then into
 * tab-separated text. TabulateRuns copies the figures by value, so the table no longer depends on
 * the summaries it was given. RunsTableText works from that table alone, where HasNumbers,
 * RunsWithNumbers and HasSpread decide which figures are printed and which become "-".
 */
#include "measurement/RunsTable.h"

#include "measurement/NumText.h"
#include "platform/LocalTime.h"

#include <cmath>
#include <ctime>

std::string LocalStartText(const RunSummary& run) {
    // Without a known start, converting 0 would show a date around 1970, so the journaled text
    // stands in.
    if (run.StartMs == 0)
        return run.Started;
    const std::time_t seconds = static_cast<std::time_t>(run.StartMs / 1000);
    const std::tm local = LocalCalendarTime(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
    return text;
}

RunsTable TabulateRuns(const std::vector<const RunSummary*>& runs) {
    RunsTable table;
    double sum = 0;
    for (const RunSummary* run : runs) {
        table.Rows.push_back({LocalStartText(*run), run->Note, run->Count, run->Mean, run->StdDev,
                              run->Min, run->Max, run->HasNumbers});
        if (run->HasNumbers) {
            sum += run->Mean;
            ++table.RunsWithNumbers;
        }
    }
    // With no mean to average, this avoids a division by zero and leaves HasSpread false.
    if (table.RunsWithNumbers == 0)
        return table;
    table.MeanOfMeans = sum / table.RunsWithNumbers;
    if (table.RunsWithNumbers < 2)
        return table;
    // About the rounded mean of the means, as the statistics of one run are taken.
    double squares = 0;
    // This needs a second pass because the deviations are taken from the finished mean. Means of
    // 1, 2 and 3 give squares of 2, divided by 2, so a spread of 1.
    for (const RunsTable::Row& row : table.Rows)
        if (row.HasNumbers)
            squares += (row.Mean - table.MeanOfMeans) * (row.Mean - table.MeanOfMeans);
    table.SpreadOfMeans = std::sqrt(squares / (table.RunsWithNumbers - 1));
    table.HasSpread = true;
    return table;
}

std::string RunsTableText(const RunsTable& table) {
    std::string text = "開始日時\tメモ\tデータ数\t平均値\t標準偏差\t最小\t最大\tピーク間\n";
    const auto number = [](bool has, double value) { return has ? FloatToStr(value, '.') : "-"; };
    // A tab or a line end in a note would shift the cells of every program that reads the text.
    const auto cell = [](std::string value) {
        for (char& c : value)
            if (c == '\t' || c == '\n' || c == '\r')
                c = ' ';
        return value;
    };
    for (const RunsTable::Row& row : table.Rows)
        text += row.Start + "\t" + cell(row.Note) + "\t" + std::to_string(row.Count) + "\t" +
                number(row.HasNumbers, row.Mean) + "\t" + number(row.HasNumbers, row.StdDev) +
                "\t" + number(row.HasNumbers, row.Min) + "\t" + number(row.HasNumbers, row.Max) +
                "\t" + number(row.HasNumbers, row.Max - row.Min) + "\n";
    // Both closing rows keep the header's eight columns, with the number of runs under the data
    // count.
    text += "平均値の平均\t\t" + std::to_string(table.RunsWithNumbers) + "\t" +
            number(table.RunsWithNumbers > 0, table.MeanOfMeans) + "\t\t\t\t\n";
    text += "平均値の標準偏差 (n-1)\t\t" + std::to_string(table.RunsWithNumbers) + "\t\t" +
            number(table.HasSpread, table.SpreadOfMeans) + "\t\t\t\n";
    return text;
}
