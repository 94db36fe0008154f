#!/bin/sh
# The guest's /init in the driver rig: loads the drivers, then runs torvex-run over the 16550A
# UART (/dev/ttyS1) and the FTDI adapter (/dev/ttyUSB0) and leaves what each run printed in the
# 9p share, where the host checks it. Lines "@@TVX <request>" on the console ask the host for
# something (a mark in its record of the line, an unplug, a re-plug); the host answers "ok" on
# the console, which the guest waits for.
export PATH=/bin:/opt/torvex/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
chmod 1777 /tmp
# Only the rig's own lines on the console from here on.
echo 1 >/proc/sys/kernel/printk

while read -r module; do
    insmod "/lib/modules/$module" || echo "@@TVX fail insmod $module"
done </lib/modules/load-order
echo "modules loaded at $(cut -d" " -f1 /proc/uptime) s"
mkdir -p /share
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results /share || echo "@@TVX fail 9p"

ask() {
    echo "@@TVX $*"
    read -r answer </dev/console
}

wait_for() { # wait_for PATH [present|absent] tenths
    n=0
    while [ $n -lt "$3" ]; do
        if [ "$2" = present ] && [ -e "$1" ]; then return 0; fi
        if [ "$2" = absent ] && [ ! -e "$1" ]; then return 0; fi
        sleep 0.1
        n=$((n + 1))
    done
    return 1
}

# udev's serial rules, as far as the rig needs them: group dialout on the ports, and the
# /dev/serial/by-id names made from the USB device's own attributes (no udev runs here).
udev_like() {
    for tty in /sys/class/tty/ttyS1 /sys/class/tty/ttyUSB*; do
        [ -e "$tty" ] || continue
        name=${tty##*/}
        chgrp dialout "/dev/$name" && chmod 660 "/dev/$name"
        case $name in ttyUSB*) ;; *) continue ;; esac
        port=$(readlink -f "$tty/device")
        intf=${port%/*}
        usb=${intf%/*}
        id="usb-$(cat "$usb/manufacturer")_$(cat "$usb/product")_$(cat "$usb/serial")"
        id=$(echo "$id" | tr ' ' '_')
        mkdir -p /dev/serial/by-id
        ln -sf "../../$name" "/dev/serial/by-id/$id-if$(cat "$intf/bInterfaceNumber")-port$(cat "$port/port_number")"
    done
}

# The driver's count of received bytes.
rx() { tty-probe "$1" counters 2>/dev/null | sed -n 's/^rx=\([0-9]*\).*/\1/p'; }

# wait_rx DEVICE BYTES: waits (up to 20 s) until BYTES more have reached the driver, so that a
# step in the middle of a run comes in the middle of its reply however slow the guest is.
wait_rx() {
    start=$(rx "$1")
    n=0
    while [ $n -lt 200 ]; do
        now=$(rx "$1")
        [ -n "$now" ] && [ $((now - start)) -ge "$2" ] && return 0
        sleep 0.1
        n=$((n + 1))
    done
    echo "@@TVX fail no bytes arrived on $1"
}

# run NAME COMMAND...: the command's output, errors and exit status in the share.
run() {
    name=$1
    shift
    "$@" >"/share/$name.out" 2>"/share/$name.err"
    echo $? >"/share/$name.rc"
    keep "$name"
}

# The saved files go to the guest's own memory first, as on a local disk, then to the share.
keep() {
    [ -f "/tmp/out/$1.csv" ] && cp "/tmp/out/$1.csv" "/share/$1.csv"
    [ -f "/tmp/out/$1.std" ] && cp "/tmp/out/$1.std" "/share/$1.std"
}

wait_for /sys/class/tty/ttyUSB0 present 100 || echo "@@TVX fail no ttyUSB0"
echo "ttyUSB0 at $(cut -d" " -f1 /proc/uptime) s"
udev_like
ls -l /dev/serial/by-id >/share/by-id.txt 2>&1
ask ready

export XDG_CONFIG_HOME=/tmp/config XDG_DATA_HOME=/tmp/data HOME=/tmp
mkdir -p /tmp/out
cd /tmp

for line in uart ftdi; do
    dev=/dev/ttyS1
    [ $line = ftdi ] && dev=/dev/ttyUSB0
    cat "/sys/class/tty/${dev#/dev/}/type" >"/share/$line-uart-type" 2>/dev/null

    # Runs with the default settings, in both modes, saved to files.
    ask mark "$line-default"
    run "$line-default" torvex-run --port $dev --out "/tmp/out/$line-default.csv"
    ask mark "$line-us"
    run "$line-us" torvex-run --port $dev --mode us --out "/tmp/out/$line-us.csv"

    # What the driver received while a run holds the port, and a second opener meanwhile.
    ask mark "$line-held"
    torvex-run --port $dev --interval 2 --count 12 --out "/tmp/out/$line-held.csv" \
        >"/share/$line-held.out" 2>"/share/$line-held.err" &
    held=$!
    wait_rx $dev 100
    stty -a -F $dev >"/share/$line-stty" 2>&1
    tty-probe $dev lines >"/share/$line-lines" 2>&1
    run "$line-second" torvex-run --port $dev --count 1
    wait $held
    echo $? >"/share/$line-held.rc"
    # What the runs left behind for the next program that uses the port.
    stty -a -F $dev >"/share/$line-stty-after" 2>&1
    keep "$line-held"
    tty-probe $dev counters >"/share/$line-counters" 2>&1

    # An ordinary user without and with the dialout group.
    for user in op lab; do
        ask mark "$line-$user"
        run "$line-$user" su -s /bin/sh "$user" -c \
            "XDG_CONFIG_HOME=/tmp/$user XDG_DATA_HOME=/tmp/$user torvex-run --port $dev --mode us"
    done
done

# A break on the UART's line in the middle of a reply (QEMU's FTDI model passes none to the
# driver): the driver counts it in the counters the program reads.
line=uart
dev=/dev/ttyS1
ask mark "$line-break"
tty-probe $dev counters >"/share/$line-break.before" 2>&1
torvex-run --port $dev --interval 2 --count 12 --out "/tmp/out/$line-break.csv" \
    >"/share/$line-break.out" 2>"/share/$line-break.err" &
broken=$!
wait_rx $dev 100
ask break $line
wait $broken
echo $? >"/share/$line-break.rc"
keep "$line-break"
cp "/tmp/data/torvex/runs/$(ls -t /tmp/data/torvex/runs | head -n 1)" /share/uart-break.journal
tty-probe $dev counters >"/share/$line-break.after" 2>&1

run list-ports torvex-run --list-ports

# A saved by-id assignment, then an unplug in the middle of a run, then a re-plug.
byid=$(ls /dev/serial/by-id/* | head -n 1)
mkdir -p /tmp/config/torvex
printf '[Ports]\nCOM2=%s\n' "$byid" >/tmp/config/torvex/torvex.conf
ask mark ftdi-unplug
tty-probe /dev/ttyUSB0 counters >/share/ftdi-unplug.rx0 2>&1
torvex-run --port COM2 --interval 1 --count 40 --out /tmp/out/ftdi-unplug.csv \
    >/share/ftdi-unplug.out 2>/share/ftdi-unplug.err &
unplugged=$!
tty-probe /dev/ttyUSB0 watch >/tmp/ftdi-unplug.rx 2>&1 &
wait_rx /dev/ttyUSB0 400
ask unplug
wait $unplugged
echo $? >/share/ftdi-unplug.rc
keep ftdi-unplug
wait
tail -n 1 /tmp/ftdi-unplug.rx >/share/ftdi-unplug.rx
wait_for "$byid" absent 50
rm -f /dev/serial/by-id/*
ask replug
wait_for /sys/class/tty/ttyUSB0 present 100 || echo "@@TVX fail no ttyUSB0 after the re-plug"
udev_like
run replug-list-ports torvex-run --list-ports
ask mark ftdi-replug
run ftdi-replug torvex-run --port COM2 --out /tmp/out/ftdi-replug.csv

sync
ask done
poweroff -f
