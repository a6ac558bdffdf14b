#!/usr/bin/python3
"""kestrel-gateway against kestrel-cbsim (two blocks, addresses 1 and 2),
read by a real Modbus TCP client (pymodbus): an arc at its documented
discrete input and in the event ring with code, UIR and time; the write
refusal; an unknown unit; reads outside the map and too long; the adapter
pulled out and plugged back (400 set meanwhile, the gateway serving on);
SIGTERM within 2 s.
    gateway_e2e.py CBSIM GATEWAY CFGTOOL"""
import datetime, os, re, shutil, signal, subprocess, sys, tempfile, time

# pymodbus imports its serial client's modules, which Debian's package only
# recommends (python3-serial, python3-serial-asyncio); the TCP client needs
# none of them.
import types
for name in ("serial", "serial_asyncio"):
    try:
        __import__(name)
    except ImportError:
        stub = types.ModuleType(name)
        stub.create_serial_connection = None
        stub.Serial = object
        stub.SerialException = Exception
        sys.modules[name] = stub
from pymodbus.client import ModbusTcpClient

cbsim, gateway, cfgtool = sys.argv[1:4]
work = tempfile.mkdtemp()
procs = []
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait_for(cond, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        v = cond()
        if v:
            return v
        time.sleep(0.05)
    return cond()


def cleanup():
    for p in procs:
        if p.poll() is None:
            p.kill()
            p.wait()
    shutil.rmtree(work, ignore_errors=True)


try:
    sim = subprocess.Popen([cbsim, "--address", "1", "2"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
    procs.append(sim)
    pty = sim.stdout.readline().strip()
    check(os.path.exists(pty), "simulator terminal " + pty)

    def say(line):
        sim.stdin.write(line + "\n")
        sim.stdin.flush()

    say("uir 1-6 poll=on output=on f=0,1,2 control=123")
    say("cb 2 uir 1-6 poll=on output=on f=0,1,2 control=123")
    link = os.path.join(work, "ttyUSB0")
    os.symlink(pty, link)
    cfg = os.path.join(work, "site.cfg")
    subprocess.run([cfgtool, "new", cfg, "--cbs", "2"], check=True, stdout=subprocess.DEVNULL)

    err = open(os.path.join(work, "gw.err"), "w+")
    gw = subprocess.Popen([gateway, "--cfg", cfg, "--port", "COM1=" + link, "--listen", "127.0.0.1:0"],
                          stderr=err, stdout=subprocess.DEVNULL)
    procs.append(gw)

    def log():
        err.flush()
        with open(err.name) as f:
            return f.read()

    m = wait_for(lambda: re.search(r"on 127\.0\.0\.1:(\d+)", log()))
    check(m is not None, "start line logged")
    port = int(m.group(1))
    c = ModbusTcpClient("127.0.0.1", port=port, timeout=3)
    check(c.connect(), "client connects")

    def bits(unit, address, count=1):
        r = c.read_discrete_inputs(address, count, slave=unit)
        return None if r.isError() else r.bits[:count]

    def regs(unit, address, count=1):
        r = c.read_input_registers(address, count, slave=unit)
        return None if r.isError() else r.registers

    def exception(r):
        return getattr(r, "exception_code", None)

    # The journal fetch is over and the block served before events count.
    check(wait_for(lambda: bits(1, 403) == [True]), "403 block served")
    check(regs(1, 101) == [1024], "101 ring size")
    before = regs(1, 100)[0]

    say("arc 5 2 mtz 1")
    check(wait_for(lambda: bits(1, 4 * 8 + 1) == [True]), "block 1: arc UIR 5 input 2 at discrete input 33")
    check(bits(1, 4 * 8, 8)[:3] == [False, True, False], "block 1: only input 2 of UIR 5")
    check(bits(2, 4 * 8 + 1) == [False], "block 2: UIR 5 input 2 quiet")
    check(bits(1, 4 * 8 + 7) == [False], "UIR 5 +7 as the file has it (not polled there)")
    check(wait_for(lambda: bits(1, 401) == [True]), "401 \"Дуга\" (arc with MTZ)")
    check(bits(1, 404, 3) == [True, False, False], "404 MTZ-1")

    newest = wait_for(lambda: (regs(1, 100)[0] >= before + 2) and regs(1, 100)[0])
    events = []
    for s in range(before + 1, newest + 1):
        k = s % 1024
        events.append(regs(1, 1000 + 8 * k, 8))
    arc = [e for e in events if e[1] == 0xA2]
    check(len(arc) == 1, "ring holds the arc 0xA2: %r" % events)
    if arc:
        e = arc[0]
        now = datetime.datetime.now()
        check(e[2] == 5 and e[3] <= 63, "arc from UIR 5 with its interval")
        check(e[0] in range(before + 1, newest + 1), "slot holds its own sequence")
        dev = datetime.datetime(e[4], e[5] >> 8, e[5] & 0xFF, e[6] >> 8, e[6] & 0xFF, e[7] // 1000)
        check(abs((dev - now).total_seconds()) < 120 and e[7] % 1000 < 1000, "device time %s near the PC's" % dev)
    check(any(e[1] == 0xB1 for e in events), "ring holds MTZ-1 (0xB1)")

    say("cb 2 arc 3 1 mtz 0")
    check(wait_for(lambda: bits(2, 2 * 8) == [True]), "block 2: arc UIR 3 input 1 at discrete input 16")
    check(bits(1, 2 * 8) == [False], "block 1: UIR 3 input 1 quiet")

    for name, r in [("05 write coil", c.write_coil(0, True, slave=1)),
                    ("06 write register", c.write_register(100, 1, slave=1)),
                    ("15 write coils", c.write_coils(0, [True, True], slave=1)),
                    ("16 write registers", c.write_registers(100, [1, 2], slave=1))]:
        check(exception(r) == 1, name + " refused with 01")
    check(exception(c.read_discrete_inputs(0, 1, slave=7)) == 0x0B, "unknown unit 7: 0B")
    check(exception(c.read_discrete_inputs(344, 1, slave=1)) == 2, "input 344 (a hole): 02")
    check(exception(c.read_discrete_inputs(400, 8, slave=1)) == 2, "inputs 400..407 (past the end): 02")
    check(exception(c.read_input_registers(102, 1, slave=1)) == 2, "register 102: 02")
    check(exception(c.read_input_registers(1000 + 8 * 1024, 1, slave=1)) == 2, "register past the ring: 02")
    check(exception(c.read_input_registers(1000, 126, slave=1)) == 3, "126 registers: 03")
    check(exception(c.read_discrete_inputs(0, 2001, slave=1)) == 3, "2001 inputs: 03")
    counters = regs(1, 200, 10)
    check(counters is not None and (counters[0] << 16 | counters[1]) > 0 and
          (counters[2] << 16 | counters[3]) > 0, "200..203 frames sent and answers")

    os.remove(link)  # the adapter pulled out
    check(wait_for(lambda: bits(1, 400) == [True], 60), "400 set while the port is gone")
    check(bits(2, 400) is not None, "the gateway still serves")
    check(wait_for(lambda: "link lost" in log(), 5), "link lost logged")
    os.symlink(pty, link)  # and plugged back
    check(wait_for(lambda: bits(1, 400) == [False], 60), "400 clear again")
    check(wait_for(lambda: "link back" in log(), 5), "link back logged")
    c.close()

    t0 = time.monotonic()
    gw.send_signal(signal.SIGTERM)
    gw.wait(10)
    took = time.monotonic() - t0
    check(took < 2.0, "SIGTERM: gone in %.2f s" % took)
    check("client 127.0.0.1:" in log() and "left" in log(), "clients logged")
finally:
    cleanup()

print("%d passed, %d failed" % (0 if failures else 1, 1 if failures else 0))
sys.exit(1 if failures else 0)
