// Drives the port component (TCommX) on Windows one operation per line of standard input and
// answers each on a line of standard output, for SerialWine_test.cpp:
//
//   set PROPERTY VALUE | open | close | dcb | inque | readbyte | send HEX | quit
//
// PROPERTY is one of PortNo BitRate CharSize ParityBit StopBit FlowCtrl BufLenReceive
// TimeOutReceive TimeOutTrans (enumerations by ordinal). The answer is "ok ..." or "fail ...".
#include "comm/CommX.h"

#include <QCoreApplication>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// std::endl flushes, so a driver reading through a pipe gets each answer before it sends the next
// command.
void Answer(bool ok, const std::string& text = {}) {
    std::cout << (ok ? "ok" : "fail") << (text.empty() ? "" : " " + text) << std::endl;
}

// Takes two digits per byte: "41420D" gives "AB" and a carriage return. A last odd digit is
// dropped, so "414" gives "A".
std::string Bytes(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TCommX comm(nullptr);
    std::string line;
    while (std::getline(std::cin, line)) {
        // A blank line leaves the command empty and is answered as an unknown command, which keeps
        // one answer per line.
        std::istringstream in(line);
        std::string command;
        in >> command;
        // The try block sits inside the loop, so an Exception from the component becomes a "fail"
        // answer and the next command still runs.
        try {
            if (command == "set") {
                std::string name;
                // Stays 0 when the line gives no value.
                int value = 0;
                in >> name >> value;
                if (name == "PortNo")
                    comm.SetPortNo(value);
                else if (name == "BitRate")
                    comm.SetBitRate(value);
                else if (name == "CharSize")
                    comm.SetCharSize(value);
                else if (name == "ParityBit")
                    comm.SetParityBit(static_cast<TCommParityBits>(value));
                else if (name == "StopBit")
                    comm.SetStopBit(static_cast<TCommStopBits>(value));
                else if (name == "FlowCtrl")
                    comm.SetFlowCtrl(static_cast<TCommFlowCtrls>(value));
                else if (name == "BufLenReceive")
                    comm.SetBufLenReceive(value);
                else if (name == "TimeOutReceive")
                    comm.SetTimeOutReceive(value);
                else if (name == "TimeOutTrans")
                    comm.SetTimeOutTrans(value);
                else
                    throw Exception("unknown property " + name);
                Answer(true);
            } else if (command == "open") {
                comm.Open();
                Answer(true);
            } else if (command == "close") {
                comm.Close();
                // The handle is read after closing, so the answer shows what Close left in it.
                Answer(true, std::to_string(comm.Handle()));
            } else if (command == "dcb") {
                const DCB& d = comm.Dcb();
                std::ostringstream out;
                // The int casts print byte-sized fields as numbers, so an XON of 0x11 appears as
                // 17 and not as a control character. std::dec is needed because std::hex would
                // otherwise stay on for the fields after Flags.
                out << d.BaudRate << ' ' << int(d.ByteSize) << ' ' << int(d.Parity) << ' '
                    << int(d.StopBits) << " 0x" << std::hex << d.Flags << std::dec << ' '
                    << d.XonLim << ' ' << d.XoffLim << ' ' << int(d.XonChar) << ' '
                    << int(d.XoffChar) << ' ' << int(d.ErrorChar);
                Answer(true, out.str());
            } else if (command == "inque") {
                Answer(true, std::to_string(comm.InQueCount()));
            } else if (command == "readbyte") {
                Answer(true, std::to_string(comm.ReadByte()));
            } else if (command == "send") {
                std::string hex;
                in >> hex;
                // SendString reports by its result, so a refused send answers "fail" with no text.
                // Without HEX an empty string is sent.
                Answer(comm.SendString(Bytes(hex)));
            } else if (command == "quit") {
                // Closed before the answer, so "ok" tells the driver that Close has returned.
                comm.Close();
                Answer(true);
                return 0;
            } else {
                Answer(false, "unknown command " + command);
            }
        } catch (const Exception& e) {
            Answer(false, e.Message());
        }
    }
    // End of input also ends the probe with 0, but without an answer line.
    return 0;
}
