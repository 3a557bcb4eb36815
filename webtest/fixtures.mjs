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
