// Small YAFA files and damaged copies of the samples for the browser tests,
// built here rather than kept as binaries. All numbers big-endian, as in the
// format: a FORM of type YAFA holding chunks (id, u32 size, data, a pad byte
// after odd data); INFO is seven u16: width, height, depth, default delay in
// ticks, frames, mode, flags.
export function chunk(id, data = Buffer.alloc(0)) {
    const out = Buffer.alloc(8 + data.length + (data.length & 1));
    out.write(id, 0, 'latin1');
    out.writeUInt32BE(data.length, 4);
    data.copy(out, 8);
    return out;
}

export function info({width, height, depth = 1, ticks = 4, frames = 1, mode = 0, flags = 0}) {
    const data = Buffer.alloc(14);
    [width, height, depth, ticks, frames, mode, flags].forEach((v, i) => data.writeUInt16BE(v, 2 * i));
    return chunk('INFO', data);
}

export function yafa(...chunks) {
    const body = Buffer.concat(chunks);
    const head = Buffer.alloc(12);
    head.write('FORM', 0, 'latin1');
    head.writeUInt32BE(body.length + 4, 4);
    head.write('YAFA', 8, 'latin1');
    return Buffer.concat([head, body]);
}

// Where the frames of a sample begin: right behind BODY's size word.
export function bodyStart(bytes) {
    const at = bytes.indexOf('BODY', 12, 'latin1');
    if (at < 0) throw new Error('no BODY');
    return at + 8;
}

// Where each frame of a file with a frame table (PROF) begins.
export function frameStarts(bytes) {
    const start = bodyStart(bytes);
    const at = bytes.indexOf('PROF', 12, 'latin1');
    if (at < 0) throw new Error('no PROF');
    const count = bytes.readUInt32BE(at + 4) / 4;
    const starts = [start];
    for (let i = 0; i + 1 < count; ++i) starts.push(start + bytes.readUInt32BE(at + 8 + 4 * i));
    return starts;
}

// A chunky 24-bit animation of 2 x 2 pixels with a frame table and a
// TTBL of `ticks` (1/50 s a tick), one frame a tick count: for timing.
export function timedAnimation(ticks) {
    const frames = ticks.map((_, i) => Buffer.alloc(12, (40 * i) & 255));
    const ttbl = Buffer.alloc(2 * ticks.length);
    ticks.forEach((t, i) => ttbl.writeUInt16BE(t, 2 * i));
    const prof = Buffer.alloc(4 * frames.length);
    frames.forEach((_, i) => prof.writeUInt32BE(12 * (i + 1), 4 * i));
    return yafa(info({width: 2, height: 2, depth: 24, ticks: 4, frames: frames.length, mode: 4}),
        chunk('PROF', prof), chunk('TTBL', ttbl), chunk('BODY', Buffer.concat(frames)));
}

// A small deterministic generator (xorshift32), so that every run mutates
// the samples the same way and a failure can be replayed.
export function random(seed) {
    let x = seed >>> 0 || 1;
    return (n) => {
        x ^= x << 13;
        x >>>= 0;
        x ^= x >>> 17;
        x ^= x << 5;
        x >>>= 0;
        return x % n;
    };
}
