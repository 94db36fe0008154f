#!/usr/bin/env python3
"""The programs on real serial drivers.

Boots Debian's kernel in QEMU from a small initramfs (busybox, the USB, FTDI and 9p modules,
torvex-run and the libraries it needs) with two serial lines: a 16550A UART (the kernel's 8250
driver, /dev/ttyS1) and an FTDI USB adapter (QEMU's usb-serial on an xHCI controller, the
ftdi_sio driver, /dev/ttyUSB0). The host side of each line is torvex-instrument on a
pseudo-terminal, joined to QEMU's socket character device by a small relay that records every
byte the instrument sent. The guest (guest-init.sh) runs the cases and leaves the results in a
9p share; this script answers its requests (marks, unplug, re-plug) and checks the results.

Exit status: 0 when every check passed, 1 when one failed, 77 when a tool the rig needs is not
installed (QEMU, Debian's kernel, a static busybox).
"""
import argparse
import glob
import json
import lzma
import os
import queue
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
import tty

SKIP = 77
FTDI_SERIAL = "TVX21A"
BY_ID = f"/dev/serial/by-id/usb-QEMU_QEMU_USB_SERIAL_{FTDI_SERIAL}-if00-port0"
# The modules the guest loads, with what modules.dep says they need first.
MODULES = ["virtio_pci", "9pnet_virtio", "9p", "xhci_pci", "ftdi_sio", "8250"]
GCONV_DIRS = [d for d in ["/usr/lib/x86_64-linux-gnu/gconv", "/usr/lib64/gconv"]
              if os.path.isdir(d)]
# The serial devices' trace events: what QEMU's UART and FTDI models were told by the drivers.
TRACE_EVENTS = ["serial_write", "serial_update_parameters", "usb_serial_handle_control",
                "usb_serial_set_baud", "usb_serial_set_data", "usb_serial_set_flow_control",
                "usb_serial_set_xonxoff"]
# How long a guest may take to be ready, in seconds. The KVM of some hosts hangs Debian's
# kernel (a guest there is ready in a few seconds), and TCG then takes over; under TCG the
# guest is ready in about 25 s on an idle machine.
READY_TIMEOUT = {"kvm": 30, "tcg": 240}
GUEST_TIMEOUT = 300
# The sockets' folder: a socket's path must be short (108 bytes), the build folder's may not be.
SOCKETS = None
# A run cut off by an unplug keeps every value that had reached the driver: the program takes
# the bytes as they arrive. False reports that check instead of failing on it.
UNPLUG_KEEPS_WHAT_REACHED_THE_DRIVER = True


def skip(why):
    print(f"SKIP: {why}")
    sys.exit(SKIP)


# ---- The initramfs ------------------------------------------------------------------------


class Cpio:
    """An uncompressed initramfs in the kernel's "newc" format."""

    def __init__(self):
        self.data = bytearray()
        self.inode = 1
        self.dirs = set()

    def _entry(self, name, mode, body=b"", nlink=1):
        name_bytes = name.encode() + b"\0"
        header = "070701" + "".join(f"{v:08x}" for v in (
            self.inode, mode, 0, 0, nlink, 0, len(body), 0, 0, 0, 0, len(name_bytes), 0))
        self.inode += 1
        self.data += header.encode() + name_bytes
        self.data += b"\0" * (-len(self.data) % 4)
        self.data += body
        self.data += b"\0" * (-len(self.data) % 4)

    def dir(self, path):
        path = path.strip("/")
        if not path or path in self.dirs:
            return
        self.dir(os.path.dirname(path))
        self.dirs.add(path)
        self._entry(path, stat.S_IFDIR | 0o755, nlink=2)

    def file(self, path, body, mode=0o755):
        path = path.strip("/")
        self.dir(os.path.dirname(path))
        self._entry(path, stat.S_IFREG | mode, body)

    def symlink(self, path, target):
        path = path.strip("/")
        self.dir(os.path.dirname(path))
        self._entry(path, stat.S_IFLNK | 0o777, target.encode())

    def bytes(self):
        self._entry("TRAILER!!!", 0)
        return bytes(self.data)


def find_kernel():
    """The newest /boot/vmlinuz-* whose modules are installed: (version, image)."""
    found = []
    for image in glob.glob("/boot/vmlinuz-*"):
        version = image[len("/boot/vmlinuz-"):]
        if os.path.exists(f"/lib/modules/{version}/modules.dep") and os.access(image, os.R_OK):
            found.append((version, image))
    if not found:
        return None
    return sorted(found, key=lambda f: [int(p) if p.isdigit() else p
                                        for p in re.split(r"[.-]", f[0])])[-1]


def module_order(version):
    """The module files to load, each after the modules it needs (modules.dep lists those
    last-needed-first). Modules built into the kernel are left out."""
    base = f"/lib/modules/{version}"
    deps = {}
    with open(f"{base}/modules.dep") as f:
        for line in f:
            path, _, rest = line.partition(":")
            deps[path] = rest.split()

    def key(path):
        return re.sub(r"\.ko(\..*)?$", "", os.path.basename(path)).replace("-", "_")

    by_name = {key(p): p for p in deps}
    order = []

    def add(path):
        if path in order:
            return
        for need in reversed(deps[path]):
            add(need)
        order.append(path)

    for name in MODULES:
        if name in by_name:
            add(by_name[name])
    return base, order


def is_static(path):
    with open(path, "rb") as f:
        return b"/lib64/ld-linux" not in f.read(4096)


def libraries(programs):
    """The shared libraries (and the loader) that ldd says the programs need."""
    libs = set()
    for program in programs:
        out = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            m = re.search(r"=>\s*(/\S+)", line) or re.match(r"\s*(/\S+)", line)
            if m:
                libs.add(m.group(1))
    return sorted(libs)


def build_initramfs(args, version, busybox):
    cpio = Cpio()
    for d in ["dev", "proc", "sys", "tmp", "share", "root", "home/op", "home/lab", "etc"]:
        cpio.dir(d)
    with open(busybox, "rb") as f:
        cpio.file("bin/busybox", f.read())
    applets = subprocess.run([busybox, "--list"], capture_output=True, text=True,
                             check=True).stdout.split()
    for applet in applets:
        if applet != "busybox":
            cpio.symlink(f"bin/{applet}", "busybox")
    with open(args.guest_init, "rb") as f:
        cpio.file("init", f.read())
    cpio.file("etc/passwd", b"root:x:0:0:root:/root:/bin/sh\n"
                            b"op:x:1000:1000:operator:/home/op:/bin/sh\n"
                            b"lab:x:1001:1001:lab member:/home/lab:/bin/sh\n", 0o644)
    cpio.file("etc/group", b"root:x:0:\ndialout:x:20:lab\nop:x:1000:\nlab:x:1001:\n", 0o644)

    programs = [args.torvex_run, args.tty_probe]
    for program in programs:
        with open(program, "rb") as f:
            cpio.file(f"opt/torvex/bin/{os.path.basename(program)}", f.read())
    for lib in libraries(programs):
        with open(lib, "rb") as f:
            cpio.file(lib, f.read())
    # The data file is written in CP932 through iconv, which loads its converter at run time.
    gconv = GCONV_DIRS[0] if GCONV_DIRS else None
    if gconv:
        for name in ["gconv-modules", "gconv-modules.cache", "CP932.so"] + [
                f"gconv-modules.d/{n}" for n in sorted(os.listdir(f"{gconv}/gconv-modules.d"))
                if os.path.isdir(f"{gconv}/gconv-modules.d")]:
            if os.path.exists(f"{gconv}/{name}"):
                with open(f"{gconv}/{name}", "rb") as f:
                    cpio.file(f"{gconv}/{name}", f.read(), 0o644)

    base, order = module_order(version)
    names = []
    for path in order:
        with open(f"{base}/{path}", "rb") as f:
            body = f.read()
        if path.endswith(".xz"):
            body = lzma.decompress(body)
        name = re.sub(r"\.ko\..*$", ".ko", os.path.basename(path))
        cpio.file(f"lib/modules/{name}", body, 0o644)
        names.append(name)
    cpio.file("lib/modules/load-order", ("\n".join(names) + "\n").encode(), 0o644)
    return cpio.bytes(), names


# ---- The host side of the lines -----------------------------------------------------------


class Line:
    """torvex-instrument on a pseudo-terminal, relayed to QEMU's socket character device.
    Keeps every byte each way, with the guest's marks between them."""

    def __init__(self, name, work, instrument, seed):
        self.name = name
        self.events = []  # ("mark", name) | ("out", bytes from the instrument) | ("in", bytes)
        self.lock = threading.Lock()
        self.work = work
        self.path = os.path.join(SOCKETS, f"{name}.sock")
        if os.path.exists(self.path):
            os.unlink(self.path)
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.log = open(os.path.join(work, f"{name}-instrument.log"), "w")
        self.instrument = subprocess.Popen(
            [instrument, "--line-rate", "9600", "--seed", str(seed)],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        slave = self.instrument.stdout.readline().strip()
        self.fd = os.open(slave, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.conn = None
        self.stopping = False
        self.thread = threading.Thread(target=self._relay, daemon=True)
        self.thread.start()

    def _relay(self):
        # QEMU connects again after a re-plug; while nothing is connected the instrument's
        # bytes go nowhere, as they do on the wire of an unplugged adapter.
        while not self.stopping:
            ready, _, _ = select.select([self.fd, self.listener]
                                        + ([self.conn] if self.conn else []), [], [], 0.2)
            if self.listener in ready:
                self.conn, _ = self.listener.accept()
            if self.fd in ready:
                data = os.read(self.fd, 4096)
                with self.lock:
                    self.events.append(("out" if self.conn else "lost", data))
                if self.conn:
                    try:
                        self.conn.sendall(data)
                    except OSError:
                        self.conn = None
            if self.conn and self.conn in ready:
                try:
                    data = self.conn.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    self.conn.close()
                    self.conn = None
                    continue
                with self.lock:
                    self.events.append(("in", data))
                os.write(self.fd, data)

    def wait_lost(self, text, timeout):
        """Waits until the bytes lost since the last mark hold `text`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                lost = bytearray()
                for kind, data in self.events:
                    if kind == "mark":
                        lost = bytearray()
                    elif kind == "lost":
                        lost += data
                if text in lost:
                    return True
            time.sleep(0.1)
        return False

    def send(self, data):
        """Bytes to QEMU's character device, past the instrument."""
        with self.lock:
            self.events.append(("host", data))
        self.conn.sendall(data)

    def mark(self, name):
        with self.lock:
            self.events.append(("mark", name))

    def sent_after(self, mark):
        """The reply the instrument sent to the first command after the mark, from its
        acknowledgement on (what is left of an earlier reply comes before that)."""
        out = bytearray()
        inside = commanded = False
        with self.lock:
            for kind, data in self.events:
                if kind == "mark":
                    if inside:
                        break
                    inside = data == mark
                elif inside and kind == "in":
                    commanded = True
                elif inside and commanded and kind == "out":
                    out += data
        start = out.find(b"\x06")
        return bytes(out[start:]) if start >= 0 else b""

    def stop(self):
        self.stopping = True
        # Every byte each way, for reading a failure afterwards.
        with open(os.path.join(self.work, f"{self.name}-line.txt"), "w") as f:
            with self.lock:
                for kind, data in self.events:
                    f.write(f"{kind} {data!r}\n")
        self.thread.join(2)
        for sock in (self.conn, self.listener):
            if sock:
                sock.close()
        self.instrument.terminate()
        try:
            self.instrument.wait(5)
        except subprocess.TimeoutExpired:
            self.instrument.kill()
        self.log.close()


def reply_values(data, mode):
    """The readings in an instrument's reply, as the numbers it sent."""
    text = data.replace(b"\x06", b"").decode("ascii", "replace")
    values = []
    if mode == "us":
        for record in text.split("\r"):
            field = record.split(",")[0]
            if field == "FIN":
                break
            if re.fullmatch(r"-?\d+(\.\d+)?", field):
                values.append(float(field))
    else:
        for field in re.split(r"[,\r]", text):
            if field == "FIN":
                break
            if re.fullmatch(r"-?\d+(\.\d+)?", field):
                values.append(float(field))
    return values


def complete_values(data, mode):
    """The readings wholly inside `data`, a beginning of a reply (the last field only counts
    when its separator came too)."""
    cut = max(data.rfind(b","), data.rfind(b"\r")) if mode == "ms" else data.rfind(b"\r")
    return reply_values(data[:cut + 1], mode) if cut >= 0 else []


# ---- QEMU -----------------------------------------------------------------------------------


class Qmp:
    def __init__(self, path):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
        self.file = self.sock.makefile("rw")
        self.events = []
        self._read()  # the greeting
        self.command("qmp_capabilities")

    def _read(self):
        return json.loads(self.file.readline())

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = self._read()
            if "event" in reply:
                self.events.append(reply)
            else:
                return reply

    def wait_event(self, name, timeout):
        deadline = time.monotonic() + timeout
        while not any(e["event"] == name for e in self.events):
            self.sock.settimeout(max(0.1, deadline - time.monotonic()))
            try:
                reply = self._read()
            except (socket.timeout, TimeoutError):
                return False
            finally:
                self.sock.settimeout(None)
            if "event" in reply:
                self.events.append(reply)
        return True


class Guest:
    def __init__(self, args, work, kernel, initrd, accel):
        self.work = work
        self.lines = queue.Queue()
        self.console = open(os.path.join(work, "console.log"), "wb")
        qmp = os.path.join(SOCKETS, "qmp.sock")
        if os.path.exists(qmp):
            os.unlink(qmp)
        share = os.path.join(work, "share")
        cmd = [args.qemu, "-nodefaults", "-no-reboot", "-display", "none", "-M", "pc",
               "-m", "512", "-smp", "1",
               "-kernel", kernel, "-initrd", initrd,
               "-append", "console=ttyS0,115200 earlyprintk=serial,ttyS0,115200 panic=-1 "
                          "8250.nr_uarts=4",
               "-chardev", "stdio,id=console,signal=off", "-serial", "chardev:console",
               # mux=on lets the host send a break: Ctrl-A b on the socket.
               "-chardev", f"socket,id=uart,path={SOCKETS}/uart.sock,mux=on",
               "-serial", "chardev:uart",
               "-device", "qemu-xhci,id=xhci",
               "-chardev", f"socket,id=ftdi,path={SOCKETS}/ftdi.sock",
               "-device", f"usb-serial,id=ftdi0,bus=xhci.0,chardev=ftdi,serial={FTDI_SERIAL}",
               "-fsdev", f"local,id=share,path={share},security_model=none",
               "-device", "virtio-9p-pci,fsdev=share,mount_tag=results",
               "-qmp", f"unix:{qmp},server=on,wait=off",
               "-D", os.path.join(work, "qemu-trace.log")]
        for event in TRACE_EVENTS:
            cmd += ["-trace", event]
        cmd += ["-accel", "kvm", "-cpu", "host"] if accel == "kvm" else ["-accel", "tcg"]
        self.start = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=open(os.path.join(work, "qemu.err"), "wb"))
        threading.Thread(target=self._read, daemon=True).start()
        self.qmp = None
        self.first_line = None
        self.failures = []

    def _read(self):
        for raw in self.proc.stdout:
            # Each line with the host's seconds since QEMU started: the guest's clock is not
            # to be trusted under TCG.
            self.console.write(f"{time.monotonic() - self.start:7.2f} ".encode() + raw)
            self.console.flush()
            self.lines.put(raw.decode("utf-8", "replace").rstrip("\r\n"))
        self.lines.put(None)

    def next_line(self, timeout):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return False

    def wait_ready(self, timeout):
        """Seconds until the guest said it was ready (answered), None when it did not in
        time. Notes when the first console line came in first_line."""
        deadline = self.start + timeout
        while True:
            line = self.next_line(max(0.0, deadline - time.monotonic()))
            if line is None or line is False:
                return None
            if self.first_line is None:
                self.first_line = time.monotonic() - self.start
            if "@@TVX ready" in line:
                self.answer()
                return time.monotonic() - self.start
            if "@@TVX fail" in line:
                print(f"FAIL  guest: {line}")
                self.failures.append(line)

    def answer(self):
        self.proc.stdin.write(b"ok\n")
        self.proc.stdin.flush()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


# ---- The checks -----------------------------------------------------------------------------


class Checks:
    def __init__(self, share):
        self.share = share
        self.failed = []
        self.expected = []  # failures that a change under way is to fix; reported, not failed

    def read(self, name):
        try:
            with open(os.path.join(self.share, name), encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return None

    def check(self, ok, what, detail="", expected_failure=False):
        if ok:
            print(f"ok    {what}")
        elif expected_failure:
            print(f"XFAIL {what}: {detail}")
            self.expected.append(what)
        else:
            print(f"FAIL  {what}: {detail}")
            self.failed.append(what)
        return ok

    def rc(self, case):
        text = self.read(f"{case}.rc")
        return int(text) if text and text.strip().lstrip("-").isdigit() else None

    def saved_values(self, case):
        text = self.read(f"{case}.csv")
        if text is None:
            return None
        values = []
        for line in text.splitlines()[1:]:
            fields = line.split(",")
            if len(fields) == 2:
                values.append(float(fields[1]))
        return values

    def whole_run(self, case, sent, mode, saved=True):
        """A run that ended as asked: its exit status and every value as the instrument
        sent it, in the saved file and in the count line."""
        rc = self.rc(case)
        err = (self.read(f"{case}.err") or "").strip()
        self.check(rc == 0, f"{case}: exit status 0", f"{rc}; {err}")
        expected = reply_values(sent, mode)
        self.check(len(expected) > 0, f"{case}: the instrument sent values", f"{sent[:80]!r}")
        if saved:
            values = self.saved_values(case)
            self.check(values == expected, f"{case}: every value saved as sent",
                       f"saved {len(values or [])}, sent {len(expected)}")
        self.check(f"受信データ数 {len(expected)}" in (self.read(f"{case}.out") or ""),
                   f"{case}: count line", (self.read(f"{case}.out") or "")[-200:])


def line_settings(checks, line):
    text = checks.read(f"{line}-stty") or ""
    words = set(re.split(r"[\s;]+", text))
    for flag in ["cs8", "-parenb", "-cstopb", "ixon", "ixoff", "-crtscts"]:
        checks.check(flag in words, f"{line}: the driver holds {flag} while a run has the port",
                     text[:300])
    checks.check("speed 9600 baud" in text, f"{line}: the driver holds 9600 bit/s", text[:120])
    lines = (checks.read(f"{line}-lines") or "").strip()
    checks.check(lines == "dtr=1 rts=1", f"{line}: DTR and RTS raised while open", lines)
    after = checks.read(f"{line}-stty-after") or ""
    checks.check("hupcl" in set(re.split(r"[\s;]+", after)),
                 f"{line}: \"hang up on close\" is set again after the runs", after[:300])


def raised_and_dropped(states):
    """How many times the (DTR, RTS) states, in the order the device saw them, raise both
    lines from both down and drop both again; 0 when they end raised."""
    opens = 0
    down = True
    for st in states:
        if st == (1, 1) and down:
            opens += 1
            down = False
        elif st == (0, 0):
            down = True
    return opens if down else 0


def trace_settings(checks, trace):
    """What the emulated devices were told, from QEMU's trace: the UART's bit rate and frame,
    the FTDI adapter's, its flow control, and the modem lines of both at each open and close."""
    uart = re.findall(r"serial_update_parameters baudrate=(\d+) parity='(.)' "
                      r"data=(\d) stop=(\d)", trace)
    checks.check(("9600", "N", "8", "1") in uart, "uart: QEMU's 16550A set to 9600 8N1",
                 str(uart[-3:]))
    baud = re.findall(r"usb_serial_set_baud .*baud rate (\d+)", trace)
    checks.check("9600" in baud, "ftdi: QEMU's adapter set to 9600 bit/s", str(baud[-3:]))
    data = re.findall(r"usb_serial_set_data .*parity (\S+), data bits (\d+), stop bits (\d+)",
                      trace)
    checks.check(("N", "8", "1") in data,
                 "ftdi: QEMU's adapter set to 8 data bits, no parity, 1 stop bit", str(data[-3:]))
    xonxoff = re.findall(r"usb_serial_set_xonxoff .*xon 0x([0-9a-f]+) xoff 0x([0-9a-f]+)", trace)
    checks.check(("11", "13") in xonxoff, "ftdi: QEMU's adapter told XON/XOFF flow control",
                 str(xonxoff[-3:]))

    # The modem lines of each device, grouped by the guest's marks: the console's own
    # characters are in the trace (register 0 of the UART), so the marks show where each case
    # began. Register 4 of a UART is its modem control; the FTDI adapter's lines come in
    # FTDI_SIO_SET_MODEM_CTRL requests, whose high byte says which lines the low byte sets.
    console = ""
    case = None
    states = {}
    ftdi = [0, 0]
    pattern = (r"serial_write write addr 0x0(\d) val 0x([0-9a-f]+)"
               r"|usb_serial_handle_control .*got control 0x4001, value 0x([0-9a-f]+)")
    for m in re.finditer(pattern, trace):
        if m.group(3):
            value = int(m.group(3), 16)
            for bit in (0, 1):
                if value & (0x100 << bit):
                    ftdi[bit] = (value >> bit) & 1
            states.setdefault((case, "ftdi"), []).append(tuple(ftdi))
            continue
        addr, value = int(m.group(1)), int(m.group(2), 16)
        if addr == 0:
            console = (console + chr(value))[-64:]
            mark = re.search(r"@@TVX (\S+) ?(\S*)\s*$", console)
            if mark and console.endswith("\n"):
                case = mark.group(2) if mark.group(1) == "mark" else case
                console = ""
        elif addr == 4 and case:
            states.setdefault((case, "uart"), []).append((value & 1, (value >> 1) & 1))
    for line in ("uart", "ftdi"):
        for run in ("default", "us"):
            seen = states.get((f"{line}-{run}", line), [])
            checks.check(raised_and_dropped(seen) == 1,
                         f"{line}-{run}: DTR and RTS raised at the open and dropped at the close",
                         str(seen))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--torvex-run", required=True)
    parser.add_argument("--instrument", required=True)
    parser.add_argument("--tty-probe", required=True)
    parser.add_argument("--guest-init", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--qemu", default=shutil.which("qemu-system-x86_64"))
    parser.add_argument("--accel", choices=["auto", "kvm", "tcg"],
                        default=os.environ.get("TORVEX_DRIVERS_ACCEL", "auto"))
    args = parser.parse_args()

    if not args.qemu:
        skip("qemu-system-x86_64 is not installed (scripts/install-deps installs it)")
    kernel = find_kernel()
    if not kernel:
        skip("no readable /boot/vmlinuz-* with its modules (Debian's linux-image-amd64)")
    busybox = next((b for b in ["/bin/busybox", "/usr/bin/busybox"]
                    if os.path.exists(b) and is_static(b)), None)
    if not busybox:
        skip("no static busybox (Debian's busybox-static)")

    global SOCKETS
    SOCKETS = tempfile.mkdtemp(prefix="torvex-rig-")
    try:
        return run_rig(args, kernel, busybox)
    finally:
        shutil.rmtree(SOCKETS, ignore_errors=True)


def run_rig(args, kernel, busybox):
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "share"))
    version, image = kernel
    began = time.monotonic()
    initrd_bytes, modules = build_initramfs(args, version, busybox)
    initrd = os.path.join(work, "initrd.cpio")
    with open(initrd, "wb") as f:
        f.write(initrd_bytes)
    print(f"kernel {version}; initramfs {len(initrd_bytes) // 1024} KiB with {' '.join(modules)}"
          f" ({time.monotonic() - began:.1f} s)")

    kvm = os.access("/dev/kvm", os.R_OK | os.W_OK)
    tries = (["kvm", "tcg"] if kvm else ["tcg"]) if args.accel == "auto" else [args.accel]
    checks = Checks(os.path.join(work, "share"))
    lines = guest = None
    for accel in tries:
        lines = {"uart": Line("uart", work, args.instrument, 1),
                 "ftdi": Line("ftdi", work, args.instrument, 2)}
        guest = Guest(args, work, image, initrd, accel)
        ready = guest.wait_ready(READY_TIMEOUT[accel])
        if ready:
            print(f"{accel}: first console line after {guest.first_line:.1f} s, "
                  f"guest ready after {ready:.1f} s")
            break
        print(f"{accel}: " + (f"first console line after {guest.first_line:.1f} s, "
                              if guest.first_line else "no console line, ")
              + f"not ready after {time.monotonic() - guest.start:.0f} s: "
              "the guest does not boot here")
        guest.stop()
        for line in lines.values():
            line.stop()
        guest = None
    if guest is None:
        print("FAIL  the guest booted")
        return 1

    try:
        guest.qmp = Qmp(os.path.join(SOCKETS, "qmp.sock"))
        deadline = time.monotonic() + GUEST_TIMEOUT
        done = False
        while not done and time.monotonic() < deadline:
            line = guest.next_line(deadline - time.monotonic())
            if line is None or line is False:
                break
            m = re.search(r"@@TVX (\S+) ?(.*)$", line)
            if not m:
                continue
            request, arg = m.group(1), m.group(2).strip()
            if request == "mark":
                for each in lines.values():
                    each.mark(arg)
            elif request == "unplug":
                # The character device goes too, and with it what QEMU had not yet taken
                # from the socket: an adapter's buffers are lost with it.
                guest.qmp.command("device_del", id="ftdi0")
                checks.check(guest.qmp.wait_event("DEVICE_DELETED", 10),
                             "ftdi: QEMU unplugged the adapter")
                reply = guest.qmp.command("chardev-remove", id="ftdi")
                checks.check("return" in reply, "ftdi: QEMU let go of the line", str(reply))
                lines["ftdi"].mark("after-unplug")
            elif request == "replug":
                # Once the instrument has finished the reply that the unplug cut off, so that
                # the next run meets a quiet line.
                finished = lines["ftdi"].wait_lost(b"FIN", 20)
                checks.check(finished, "ftdi: the instrument finished its reply while unplugged")
                guest.qmp.command("chardev-add", id="ftdi", backend={
                    "type": "socket", "data": {"addr": {"type": "unix", "data": {
                        "path": lines["ftdi"].path}}, "server": False}})
                reply = guest.qmp.command("device_add", driver="usb-serial", id="ftdi0",
                                          bus="xhci.0", chardev="ftdi", serial=FTDI_SERIAL)
                checks.check("return" in reply, "ftdi: QEMU plugged the adapter back in",
                             str(reply))
            elif request == "break":
                lines[arg].send(b"\x01b")
            elif request == "fail":
                checks.check(False, "guest", arg)
            elif request == "done":
                done = True
            if request != "fail":
                guest.answer()
        for failure in guest.failures:
            checks.check(False, "guest", failure)
        checks.check(done, "the guest ran every case",
                     f"stopped after {time.monotonic() - guest.start:.0f} s")
        guest.proc.wait(20)
        print(f"guest finished {time.monotonic() - guest.start:.1f} s after the start")
    finally:
        guest.stop()
        for line in lines.values():
            line.stop()

    for name, line in lines.items():
        checks.whole_run(f"{name}-default", line.sent_after(f"{name}-default"), "ms")
        checks.whole_run(f"{name}-us", line.sent_after(f"{name}-us"), "us")
        held = line.sent_after(f"{name}-held")
        checks.whole_run(f"{name}-held", held, "ms")
        second = checks.rc(f"{name}-second")
        second_err = checks.read(f"{name}-second.err") or ""
        checks.check(second == 1 and "another program has the port open" in second_err,
                     f"{name}: a second opener is refused", f"{second}; {second_err}")
        line_settings(checks, name)
        counters = checks.read(f"{name}-counters") or ""
        checks.check(counters.startswith("rx="), f"{name}: the driver keeps line-error counters",
                     counters)
        refused = checks.rc(f"{name}-op")
        refused_err = checks.read(f"{name}-op.err") or ""
        checks.check(refused == 1 and "dialout" in refused_err,
                     f"{name}: a user outside dialout is refused", f"{refused}; {refused_err}")
        checks.whole_run(f"{name}-lab", line.sent_after(f"{name}-lab"), "us", saved=False)

    # A break: the driver counts it, and it comes to the program as a NUL byte in the reply,
    # which ends the run as a garbled value does, keeping the values before it.
    counts = [dict(re.findall(r"(\w+)=(\d+)", checks.read(f"uart-break.{when}") or ""))
              for when in ("before", "after")]
    checks.check(int(counts[1].get("brk", 0)) == int(counts[0].get("brk", -1)) + 1,
                 "uart break: the driver counted it", str(counts))
    sent_values = reply_values(lines["uart"].sent_after("uart-break"), "ms")
    rc = checks.rc("uart-break")
    err = checks.read("uart-break.err") or ""
    journal = [float(v) for v in re.findall(r"^v (\S+)$", checks.read("uart-break.journal") or "",
                                            re.M)]
    print(f"uart break: exit status {rc}, {len(journal)} of {len(sent_values)} values journaled;"
          f" {err.strip()}")
    if rc == 0:
        checks.whole_run("uart-break", lines["uart"].sent_after("uart-break"), "ms")
    else:
        checks.check(rc == 1 and "\\x00" in err, "uart break: reported as a garbled value",
                     f"{rc}; {err}")
        checks.check(0 < len(journal) < len(sent_values)
                     and journal == sent_values[:len(journal)],
                     "uart break: the values before it are kept in the journal, as sent",
                     f"{len(journal)} of {len(sent_values)}")

    with open(os.path.join(work, "qemu-trace.log"), errors="replace") as f:
        trace_settings(checks, f.read())

    listing = checks.read("list-ports.out") or ""
    found = listing.partition("serial devices found:")[2].split()
    checks.check(BY_ID in found and "(/dev/ttyUSB0)" in found,
                 "--list-ports names the adapter by its by-id name", listing)
    checks.check("/dev/ttyS1" in found and "/dev/ttyS2" not in found,
                 "--list-ports lists the UART and leaves out ports without a chip", listing)

    # The unplug: exit status 4 and the values received kept, a beginning of what was sent.
    sent = lines["ftdi"].sent_after("ftdi-unplug")
    sent_values = reply_values(sent, "ms")
    kept = checks.saved_values("ftdi-unplug") or []
    rc = checks.rc("ftdi-unplug")
    checks.check(rc == 4, "ftdi unplug: exit status 4", f"{rc}; {checks.read('ftdi-unplug.err')}")
    checks.check(0 < len(kept) < len(sent_values) and kept == sent_values[:len(kept)],
                 "ftdi unplug: the values received are kept, in order, as sent",
                 f"kept {len(kept)} of {len(sent_values)} sent")
    checks.check(f"受信データ数 {len(kept)}" in (checks.read("ftdi-unplug.out") or ""),
                 "ftdi unplug: the count line matches the saved values")
    # The driver's count of received bytes, from before the run to its last reading.
    rx0 = re.match(r"rx=(\d+)", checks.read("ftdi-unplug.rx0") or "")
    rx = re.match(r"rx=(\d+)", checks.read("ftdi-unplug.rx") or "")
    checks.check(rx0 is not None and rx is not None, "ftdi unplug: the driver counted",
                 f"{checks.read('ftdi-unplug.rx0')} {checks.read('ftdi-unplug.rx')}")
    reached = (complete_values(sent[:int(rx.group(1)) - int(rx0.group(1))], "ms")
               if rx and rx0 else [])
    print(f"ftdi unplug: {len(sent_values)} values sent, {len(reached)} reached the driver "
          f"before its last count, {len(kept)} kept")
    # Linux discards a terminal's queue when its device goes away, so the one value still arriving
    # at the unplug can be gone before any reader is scheduled (seen once in two runs of a guest
    # under TCG on a loaded machine); more than that is the program's loss.
    checks.check(len(kept) >= len(reached) - 1,
                 "ftdi unplug: every value that reached the driver is kept, but the one in flight",
                 f"{len(reached)} reached the driver, {len(kept)} kept",
                 expected_failure=not UNPLUG_KEEPS_WHAT_REACHED_THE_DRIVER)

    # The re-plug: the saved by-id assignment finds the adapter again.
    relisting = checks.read("replug-list-ports.out") or ""
    checks.check(re.search(r"COM2\s.*" + re.escape(BY_ID), relisting) is not None,
                 "re-plug: COM2 resolves to the saved by-id name", relisting)
    checks.whole_run("ftdi-replug", lines["ftdi"].sent_after("ftdi-replug"), "ms")

    print(f"{len(checks.failed)} failed, {len(checks.expected)} expected to fail "
          f"({time.monotonic() - began:.0f} s)")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
