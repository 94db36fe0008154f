#!/usr/bin/python3
# The comparison reader of receive_path_bench: the smallest pyserial program that takes a
# millisecond-mode reply from the instrument. It reads what has arrived in one call and blocks
# in the driver until more comes, with no pacing of its own.
# Usage: pyserial_reader.py DEVICE INTERVAL_MS COUNT
import sys

import serial

port, interval, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
line = serial.Serial(port, 9600, xonxoff=True, timeout=3)
line.write(b"@C,1,,,,%d,%d,\r" % (interval // 10, count // 10))
line.read(1)  # the leading byte carries no reading
values, field, done = [], b"", False
while not done:
    chunk = line.read(line.in_waiting or 1)
    if not chunk:
        break
    pieces = (field + chunk.replace(b"\r", b",")).split(b",")
    field = pieces.pop()
    for text in pieces:
        if text == b"FIN":
            done = True
            break
        if text:
            values.append(float(text))
line.close()
print(len(values), sum(values) / max(len(values), 1))
