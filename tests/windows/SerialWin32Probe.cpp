// Drives the Windows serial layer one call per line of standard input and answers each on a
// line of standard output, so that a test on the Linux side (SerialWine_test.cpp) can make the
// port component's calls under Wine and look at the pseudo-terminal behind COM1 in between.
//
//   open NAME | setup IN OUT | purge FLAGS | settings RATE BITS PARITY STOP FLAGS LIMIT |
//   getstate | timeouts READ WRITE | gettimeouts | mask MASK | wait [MS] | inque | read COUNT |
//   write HEX | escape FUNCTION | close | quit
//
// Numbers are decimal or 0x-hexadecimal; the answer is "ok ..." or "fail ...".
#include "platform/Serial.h"
#include "platform/SyncEvent.h"
#include "platform/win32/SerialWin32.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Base 0 lets the prefix choose the radix: "512" is decimal, "0x1313" is hexadecimal, and a
// leading 0 alone means octal, so "010" gives 8. The word must be there and be a number, since
// stoul throws otherwise and main catches nothing.
uint32_t Number(std::istringstream& in) {
    std::string word;
    in >> word;
    return static_cast<uint32_t>(std::stoul(word, nullptr, 0));
}

// The high digit comes first, so 0x2a becomes "2a". No bytes give "-", which keeps a word in the
// answer's data field, as in "fail -".
std::string Hex(const uint8_t* data, uint32_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text.empty() ? "-" : text;
}

// Takes the digits in pairs, so "2a3f0d" gives three bytes; a single digit left at the end is
// dropped.
std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// The endl flushes each answer; the test at the other end of the pipe waits for it before going
// on.
void Answer(const std::string& text) {
    std::cout << text << std::endl;
}

// Callers must pass a std::string as lone text: a bare literal would convert to bool and land here
// instead.
void Answer(bool ok, const std::string& text = {}) {
    Answer(std::string(ok ? "ok" : "fail") + (text.empty() ? "" : " " + text));
}

} // namespace

// One port lives across the commands, and each branch writes exactly one answer line, because the
// test pairs answers with commands by order alone.
int main() {
    auto layer = Win32SerialLayer();
    std::shared_ptr<SerialPort> port;
    SyncEvent wake;
    DCB dcb;
    dcb.DCBlength = sizeof dcb;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "open") {
            std::string name;
            in >> name;
            port = layer->CreateFile(name);
            if (port)
                Answer(true, std::to_string(port->NativeHandle()));
            else
                Answer(false, std::to_string(layer->LastOpenFailure().error) + " " +
                                  layer->LastOpenFailure().device);
        } else if (!port && command != "quit") {
            // The branches below use port without checking it, so this one has to stay ahead of
            // them.
            Answer(false, "closed");
        } else if (command == "setup") {
            // Read in a statement of its own: the order in which call arguments are evaluated is
            // not fixed, and two Number calls there could swap the sizes.
            const uint32_t input = Number(in);
            Answer(port->SetupComm(input, Number(in)));
        } else if (command == "purge") {
            Answer(port->PurgeComm(Number(in)));
        } else if (command == "settings") {
            // As the component opens a port: the port's settings, then its own values.
            port->GetCommState(dcb);
            dcb.XonChar = 0x11;
            dcb.XoffChar = 0x13;
            dcb.ErrorChar = 0;
            // One statement per word keeps the order of the line: "9600 8 0 0 0x1313 512" ends
            // with 0x1313 in Flags and 512 in both limits.
            dcb.BaudRate = Number(in);
            dcb.ByteSize = static_cast<uint8_t>(Number(in));
            dcb.Parity = static_cast<uint8_t>(Number(in));
            dcb.StopBits = static_cast<uint8_t>(Number(in));
            dcb.Flags = Number(in);
            dcb.XonLim = dcb.XoffLim = static_cast<uint16_t>(Number(in));
            Answer(port->SetCommState(dcb));
        } else if (command == "getstate") {
            DCB read;
            const bool ok = port->GetCommState(read);
            std::ostringstream out;
            // The int casts print the small fields as numbers rather than characters, and std::dec
            // after the flags makes the last two come out as 17 and 19, not 11 and 13.
            out << read.BaudRate << ' ' << int(read.ByteSize) << ' ' << int(read.Parity) << ' '
                << int(read.StopBits) << " 0x" << std::hex << read.Flags << std::dec << ' '
                << int(read.XonChar) << ' ' << int(read.XoffChar);
            Answer(ok, out.str());
        } else if (command == "timeouts") {
            COMMTIMEOUTS t;
            port->GetCommTimeouts(t);
            t.ReadIntervalTimeout = MAXDWORD;
            t.ReadTotalTimeoutMultiplier = 0;
            // With the multipliers at 0 the limits do not grow with the byte count: "timeouts 3000
            // 3000" allows 3000 ms for a transfer of whatever size.
            t.ReadTotalTimeoutConstant = Number(in);
            t.WriteTotalTimeoutMultiplier = 0;
            t.WriteTotalTimeoutConstant = Number(in);
            Answer(port->SetCommTimeouts(t));
        } else if (command == "gettimeouts") {
            COMMTIMEOUTS t;
            const bool ok = port->GetCommTimeouts(t);
            std::ostringstream out;
            out << t.ReadIntervalTimeout << ' ' << t.ReadTotalTimeoutMultiplier << ' '
                << t.ReadTotalTimeoutConstant << ' ' << t.WriteTotalTimeoutMultiplier << ' '
                << t.WriteTotalTimeoutConstant;
            Answer(ok, out.str());
        } else if (command == "mask") {
            Answer(port->SetCommMask(Number(in)));
        } else if (command == "wait") {
            // "wait MS": the wake event is signalled after MS milliseconds.
            std::string after;
            in >> after;
            // A line event can end a wait before its waker fires, leaving the event set. Clearing
            // it before the new waker starts keeps that old signal from ending this wait, and
            // cannot erase the new one.
            wake.Reset();
            std::thread waker;
            if (!after.empty())
                waker = std::thread([&wake, ms = std::stoi(after)] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    wake.Set();
                });
            uint32_t mask = 0;
            const bool ok = port->WaitCommEvent(mask, wake);
            // A thread still joinable when destroyed would terminate the program. The join also
            // means that "wait 200" answers only after the 200 ms, even if a line event came
            // sooner.
            if (waker.joinable())
                waker.join();
            Answer(ok, std::to_string(mask));
        } else if (command == "inque") {
            uint32_t errors = 0;
            COMSTAT stat;
            const bool ok = port->ClearCommError(errors, &stat);
            Answer(ok, std::to_string(stat.cbInQue) + " " + std::to_string(errors));
        } else if (command == "read") {
            std::vector<uint8_t> buffer(Number(in));
            uint32_t done = 0;
            auto status = port->ReadFile(buffer.data(), uint32_t(buffer.size()), done);
            // The buffer has to outlive the pending read, so the loop stays here until the status
            // changes.
            while (status == IoStatus::Pending) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                status = port->GetReadResult(done);
            }
            // Only the done bytes are shown, so a short read does not print the unused rest of the
            // buffer.
            Answer(status == IoStatus::Done, Hex(buffer.data(), done));
        } else if (command == "write") {
            std::string hex;
            in >> hex;
            const auto bytes = Bytes(hex);
            uint32_t done = 0;
            auto status = port->WriteFile(bytes.data(), uint32_t(bytes.size()), done);
            // Asked once, not polled as the read is; a status other than Done after this answers
            // "fail".
            if (status == IoStatus::Pending)
                status = port->GetWriteResult(done);
            Answer(status == IoStatus::Done, std::to_string(done));
        } else if (command == "escape") {
            Answer(port->EscapeCommFunction(Number(in)));
        } else if (command == "close") {
            port->CloseHandle();
            // An empty port makes later commands answer "fail closed" until the next open.
            port.reset();
            Answer(true);
        } else if (command == "quit") {
            if (port)
                port->CloseHandle();
            Answer(true);
            return 0;
        } else {
            Answer(false, "unknown command " + command);
        }
    }
    return 0;
}
