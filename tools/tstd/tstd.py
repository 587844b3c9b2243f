#!/usr/bin/env python3
"""Transport-stream system target decoder (T-STD) check, after ISO/IEC 13818-1 2.4.2 and 2.14.

    tstd.py IN.ts [--verbose]

Bytes arrive at the times given by PCR interpolation (188-byte packets) or at the arrival
stamps of 192-byte source packets, tied to the system time clock by the latest PCR. Modelled buffers:
  H.264 video (stream_type 0x1B): TB (512 bytes, Rx = 1.2 x cpbBrNalFactor x MaxBR), MB
    (BSmux + BSoh, leak rate Rbx = Rx), EB (cpbBrNalFactor x MaxCPB); level and profile from
    the stream's sequence parameter set. Access units leave EB at their DTS (PTS without one).
  AAC audio (0x0F, 0x11): TB (512 bytes) and B, Rx and BSn by channel count from the ADTS
    header; access units leave B at their PTS.
  System (PIDs 0, 1 and the PMT PIDs): TBsys 512 bytes at 1 Mbit/s, Bsys 1536 bytes draining
    at max(80 kbit/s, 0.002 x mux rate).
Every overflow is printed; exit status 1 when there was one, 2 on unusable input.
Also printed per video PID: the largest lead of a byte's arrival before its access unit's DTS.
Only the Python standard library is used.
"""

import bisect
import collections
import sys

CLOCK = 27000000
WRAP33 = 1 << 33

# H.264 Table A-1: level_idc -> (MaxBR kbit/s, MaxCPB kbit)
LEVELS = {9: (128, 350), 10: (64, 175), 11: (192, 500), 12: (384, 1000), 13: (768, 2000),
          20: (2000, 2000), 21: (4000, 4000), 22: (4000, 4000), 30: (10000, 10000),
          31: (14000, 14000), 32: (20000, 20000), 40: (20000, 25000), 41: (50000, 62500),
          42: (50000, 62500), 50: (135000, 135000), 51: (240000, 240000), 52: (240000, 240000)}
# H.264 Table A-2: cpbBrNalFactor by profile_idc (Baseline, Main, Extended: 1200)
NAL_FACTOR = {100: 1500, 110: 3600, 122: 4800, 244: 4800, 44: 4800}
# ISO/IEC 13818-1: AAC Rx (bit/s) and BSn (bytes) by channel count
AAC_BUFFERS = [(2, 2000000, 3584), (8, 5529600, 8976), (12, 8294400, 12804), (48, 33177600, 51216)]


def ts_packets(data):
    if len(data) >= 192 * 2 and all(data[i + 4] == 0x47 for i in range(0, min(len(data), 192 * 50) - 191, 192)):
        size = 192
    elif all(data[i] == 0x47 for i in range(0, min(len(data), 188 * 50) - 187, 188)):
        size = 188
    else:
        return None, None
    n = len(data) // size
    return size, [data[i * size + (size - 188):(i + 1) * size] for i in range(n)]


def stamp(b):
    return ((b[0] >> 1) & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1


def payload(p):
    afc = (p[3] >> 4) & 3
    if afc == 1:
        return p[4:]
    if afc == 3 and p[4] < 183:
        return p[5 + p[4]:]
    return b""


def pcr_of(p):
    if p[3] & 0x20 and p[4] >= 7 and p[5] & 0x10:
        base = p[6] << 25 | p[7] << 17 | p[8] << 9 | p[9] << 1 | p[10] >> 7
        return base * 300 + ((p[10] & 1) << 8 | p[11])
    return None


class Unwrap:
    def __init__(self, modulus):
        self.m, self.last, self.add = modulus, None, 0

    def __call__(self, v):
        if self.last is not None and v < self.last - self.m // 2:
            self.add += self.m
        elif self.last is not None and v > self.last + self.m // 2:
            self.add -= self.m
        self.last = v
        return v + self.add


def read_psi(packets):
    """PMT PIDs, stream types by PID and the PCR PID."""
    pmt_pids, types, pcr_pid = set(), {}, None
    for p in packets:
        pid = (p[1] & 0x1F) << 8 | p[2]
        if not p[1] & 0x40:
            continue
        pl = payload(p)
        if not pl:
            continue
        sec = pl[1 + pl[0]:]
        if len(sec) < 12:
            continue
        length = (sec[1] & 0x0F) << 8 | sec[2]
        sec = sec[:3 + length]
        if pid == 0 and sec[0] == 0:
            for e in range(8, len(sec) - 4 - 3, 4):
                if sec[e] << 8 | sec[e + 1]:
                    pmt_pids.add((sec[e + 2] & 0x1F) << 8 | sec[e + 3])
        elif pid in pmt_pids and sec[0] == 2:
            pcr_pid = (sec[8] & 0x1F) << 8 | sec[9]
            pos = 12 + ((sec[10] & 0x0F) << 8 | sec[11])
            while pos + 5 <= len(sec) - 4:
                es_pid = (sec[pos + 1] & 0x1F) << 8 | sec[pos + 2]
                types[es_pid] = sec[pos]
                pos += 5 + ((sec[pos + 3] & 0x0F) << 8 | sec[pos + 4])
    return pmt_pids, types, pcr_pid


def arrival_times(size, raw, packets, pcr_pid):
    """Arrival time (27 MHz, unwrapped) of the last byte of every packet."""
    n = len(packets)
    if size == 192:
        # Arrival stamps count on their own clock; each PCR ties it to the system time clock.
        un = Unwrap(1 << 30)
        ats = [un(int.from_bytes(raw[i * 192:i * 192 + 4], "big") & 0x3FFFFFFF) for i in range(n)]
        unp = Unwrap(WRAP33 * 300)
        offsets = []
        for i, p in enumerate(packets):
            if ((p[1] & 0x1F) << 8 | p[2]) == pcr_pid:
                v = pcr_of(p)
                if v is not None:
                    offsets.append((i, unp(v) - ats[i]))
        if not offsets:
            return None
        out, k = [], 0
        for i in range(n):
            while k + 1 < len(offsets) and offsets[k + 1][0] <= i:
                k += 1
            out.append(ats[i] + offsets[k][1])
        return out
    un = Unwrap(WRAP33 * 300)
    refs = []  # (byte index of the PCR's last base byte, PCR)
    for i, p in enumerate(packets):
        if ((p[1] & 0x1F) << 8 | p[2]) == pcr_pid:
            v = pcr_of(p)
            if v is not None:
                refs.append((i * 188 + 10, un(v)))
    if len(refs) < 2:
        return None
    idx = [r[0] for r in refs]
    out = []
    for i in range(n):
        byte = i * 188 + 187
        k = bisect.bisect_right(idx, byte)
        k = min(max(k, 1), len(refs) - 1)
        (b0, t0), (b1, t1) = refs[k - 1], refs[k]
        out.append(t0 + (byte - b0) * (t1 - t0) / (b1 - b0))
    return out


class Stage:
    """A buffer fed by a transport buffer."""

    def __init__(self, name, pid, tb_rate, size, leak=None, leak_size=None):
        self.name, self.pid = name, pid
        self.tb = collections.deque()  # [bytes left, payload bytes left]
        self.tb_fill = 0.0
        self.rx = tb_rate
        self.mb = 0.0  # multiplexing buffer (video only)
        self.mb_size = leak_size
        self.rbx = leak
        self.b = 0.0  # elementary / main buffer
        self.size = size
        self.units = collections.deque()  # (removal time, bytes)
        self.max = collections.defaultdict(float)

    def advance(self, dt):
        move = self.rx * dt
        while move > 1e-9 and self.tb:
            front = self.tb[0]
            take = min(front[0], move)
            pay = front[1] * take / front[0] if front[0] else 0
            front[0] -= take
            front[1] -= pay
            self.tb_fill -= take
            move -= take
            if self.mb_size is None:
                self.b += pay
            else:
                self.mb += pay
            if front[0] <= 1e-9:
                self.tb.popleft()
        if self.mb_size is not None and self.mb > 0:
            take = min(self.mb, self.rbx * dt, max(0.0, self.size - self.b))
            self.mb -= take
            self.b += take


def main():
    verbose = "--verbose" in sys.argv
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1:
        print(__doc__)
        return 2
    raw = open(args[0], "rb").read()
    found = ts_packets(raw)
    if found[0] is None:
        print("not a transport stream")
        return 2
    size, packets = found[0], found[1]
    pmt_pids, types, pcr_pid = read_psi(packets)
    times = arrival_times(size, raw, packets, pcr_pid)
    if times is None:
        print("fewer than two PCRs")
        return 2
    duration = (times[-1] - times[0]) / CLOCK
    mux_rate = len(packets) * 188 / duration if duration > 0 else 1e6

    # Pass 1: access units (removal time, bytes) per PID and the stream parameters.
    stages = {}
    units = collections.defaultdict(list)
    lead = collections.defaultdict(float)
    cur = {}
    unwraps = collections.defaultdict(lambda: Unwrap(WRAP33))
    t0 = times[0]
    for i, p in enumerate(packets):
        pid = (p[1] & 0x1F) << 8 | p[2]
        st = types.get(pid)
        if st not in (0x1B, 0x0F, 0x11):
            continue
        pl = payload(p)
        if p[1] & 0x40 and len(pl) >= 14 and pl[:3] == b"\x00\x00\x01":
            flags = pl[7] >> 6
            pts = stamp(pl[9:14]) if flags & 2 else None
            dts = stamp(pl[14:19]) if flags == 3 and len(pl) >= 19 else pts
            when = pts if st != 0x1B else dts
            if when is not None:
                when = unwraps[pid](when) * 300
                cur[pid] = [when, 0]
                units[pid].append(cur[pid])
            es = pl[9 + pl[8]:]
            if st == 0x1B and pid not in stages:
                k = es.find(b"\x00\x00\x01\x67")
                k = es.find(b"\x00\x00\x01\x27") if k < 0 else k
                if k >= 0 and k + 7 <= len(es):
                    profile, level = es[k + 4], es[k + 6]
                    br, cpb = LEVELS.get(level, (20000, 25000))
                    factor = NAL_FACTOR.get(profile, 1200)
                    rx = 1.2 * factor * br / 8
                    bsmux = 0.004 * max(factor * br, 2000000) / 8
                    bsoh = max(factor * br, 2000000) / 750 / 8
                    stages[pid] = Stage("video level %d profile %d" % (level, profile), pid, rx,
                                        factor * cpb / 8, leak=rx, leak_size=bsmux + bsoh)
            if st != 0x1B and pid not in stages:
                k = es.find(b"\xff")
                while 0 <= k < len(es) - 3 and (es[k + 1] & 0xF6) != 0xF0:
                    k = es.find(b"\xff", k + 1)
                if 0 <= k < len(es) - 3:
                    ch = (es[k + 2] & 1) << 2 | es[k + 3] >> 6
                    for limit, rate, bs in AAC_BUFFERS:
                        if max(ch, 1) <= limit:
                            stages[pid] = Stage("AAC %d channels" % ch, pid, rate / 8, bs)
                            break
        if pid in cur:
            cur[pid][1] += len(pl)
            if st == 0x1B:
                lead[pid] = max(lead[pid], (cur[pid][0] - times[i]) / CLOCK)
    for pid, st in stages.items():
        st.units = collections.deque(units[pid])
    system = Stage("system", -1, 125000, 1536, leak=None)
    sys_rate = max(80000, 0.002 * mux_rate * 8) / 8

    overflows = 0
    last = times[0]
    all_stages = list(stages.values())

    def advance(to):
        nonlocal last
        while True:
            nxt = to
            for st in all_stages:
                if st.units and st.units[0][0] < nxt and st.units[0][0] > last:
                    nxt = st.units[0][0]
            dt = (nxt - last) / CLOCK
            if dt > 0:
                for st in all_stages:
                    st.advance(dt)
                system.advance(dt)
                system.b = max(0.0, system.b - sys_rate * dt)
            last = max(last, nxt)
            for st in all_stages:
                while st.units and st.units[0][0] <= last:
                    st.b = max(0.0, st.b - st.units[0][1])
                    st.units.popleft()
            if nxt >= to:
                return

    def report(st, buf, fill, limit, t):
        nonlocal overflows
        overflows += 1
        if overflows <= 50 or verbose:
            print("OVERFLOW %s pid 0x%x %s at %.6f s: %.0f > %.0f" %
                  (buf, st.pid if st.pid >= 0 else 0, st.name, (t - t0) / CLOCK, fill, limit))

    for i, p in enumerate(packets):
        pid = (p[1] & 0x1F) << 8 | p[2]
        advance(times[i])
        st = stages.get(pid)
        if st is None and (pid in (0, 1) or pid in pmt_pids):
            st = system
        if st is None:
            continue
        st.tb.append([188.0, float(len(payload(p)))])
        st.tb_fill += 188
        if st.tb_fill > 512 + 1e-6:
            report(st, "TB", st.tb_fill, 512, times[i])
        st.max["TB"] = max(st.max["TB"], st.tb_fill)
        if st.mb_size is not None:
            if st.mb > st.mb_size + 1e-6:
                report(st, "MB", st.mb, st.mb_size, times[i])
            st.max["MB"] = max(st.max["MB"], st.mb)
        if st.b > st.size + 1e-6:
            report(st, "B" if st.mb_size is None else "EB", st.b, st.size, times[i])
        st.max["B"] = max(st.max["B"], st.b)
    for st in all_stages + [system]:
        line = "pid 0x%x %s: TB max %.0f/512" % (max(st.pid, 0), st.name, st.max["TB"])
        if st.mb_size is not None:
            line += ", MB max %.0f/%.0f" % (st.max["MB"], st.mb_size)
        line += ", %s max %.0f/%.0f" % ("EB" if st.mb_size is not None else "B", st.max["B"], st.size)
        if st.pid in lead:
            line += ", largest lead before DTS %.3f s" % lead[st.pid]
        print(line)
    print("overflows %d" % overflows)
    return 1 if overflows else 0


if __name__ == "__main__":
    sys.exit(main())
