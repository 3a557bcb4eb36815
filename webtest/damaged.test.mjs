// Damaged and hostile files: each gives a one-line message in the page,
// the yafa command's own words for it, never a hang, a crash of the decoder
// or an error in the page, and the page goes on to open the next file. The
// module releases everything it took, also after failures.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import * as h from './harness.mjs';
import {bodyStart, frameStarts, info, random, timedAnimation, yafa, chunk} from './fixtures.mjs';

const sample = (name) => fs.readFileSync(path.join(h.repo, 'samples', name));
const DECODER_FAULT = /decoder (failed|did not answer|stopped|could not start)/;

let server;
let browser;
let page;

before(async () => {
    server = await h.serve();
    browser = await h.launch();
    page = await h.openPage(browser.context, server.url);
});

after(async () => {
    await browser?.close();
    await server?.close();
});

async function open(name, bytes) {
    await h.chooseFile(page, name, bytes);
    await page.waitForFunction((n) => document.getElementById('message').textContent.startsWith(n), name);
    return h.settled(page, 10000);
}

// Nothing left open or allocated in the module, and the decoder never had
// to be replaced.
async function expectReleased(label) {
    assert.doesNotMatch(await h.messageText(page), DECODER_FAULT, label);
    const stats = await page.evaluate(async () => {
        await window.yafaViewer.close();
        return window.yafaViewer.stats();
    });
    assert.deepEqual([stats.openFiles, stats.liveBlocks], [0, 0], `${label}: released`);
    assert.deepEqual(page.errors, [], label);
}

describe('damaged files', () => {
    // The message the page gives is the command's (`yafa raw FILE`), after
    // the file's name; only the canvas's limit is the page's own.
    const refused = [
        ['an empty file', Buffer.alloc(0)],
        ['a text file', Buffer.from('hello, world\n')],
        ['a FORM of another type', Buffer.concat([Buffer.from('FORM\0\0\0\x04ILBM', 'latin1')])],
        ['bad magic', Buffer.from('FORX\0\0\0\x04YAFA', 'latin1')],
        ['a file that ends before BODY', yafa(info({width: 16, height: 16}))],
        ['a file cut inside INFO', yafa(info({width: 16, height: 16})).subarray(0, 24)],
        ['mode 5', yafa(info({width: 16, height: 16, mode: 5}), chunk('BODY'))],
        ['a frame table before INFO', yafa(chunk('PROF', Buffer.alloc(4)), info({width: 8, height: 8}), chunk('BODY'))],
        ['no frames', yafa(info({width: 16, height: 16, frames: 0}), chunk('BODY'))],
        ['BODY before INFO', yafa(chunk('BODY', Buffer.alloc(64)))],
        ['a picture of 0 × 0', yafa(info({width: 0, height: 0}), chunk('BODY'))],
        ['a picture too large for a canvas', yafa(info({width: 40000, height: 3000}), chunk('BODY')),
            'the picture is too large for the browser (40000 × 3000)'],
        ['a 24-bit picture whose frame size does not fit in 32 bits',
            yafa(info({width: 65535, height: 65535, depth: 24, mode: 4}), chunk('BODY'))],
    ];
    refused.forEach(([label, bytes, pageOwn], i) => {
        test(`${label}: refused with the command's message`, async () => {
            const expected = pageOwn || h.nativeMessages(bytes)[0];
            assert.ok(expected, `${label}: the command says nothing`);
            assert.equal(await open(`bad-${i}.yafa`, bytes), 'error');
            assert.equal(await h.messageText(page), `bad-${i}.yafa: ${expected}`);
            assert.equal(await page.isHidden('#player'), true);
            await expectReleased(label);
        });
    });

    test('a frame whose packer is unknown fails with its reason; the facts say so', async () => {
        const bytes = Buffer.from(sample('ham8-sunset-fast.yafa'));
        const start = bodyStart(bytes);
        assert.equal(bytes.toString('latin1', start, start + 4), 'XPKF');
        bytes.write('ZZZZ', start + 8, 'latin1');
        const [why] = h.nativeMessages(bytes);
        assert.equal(why, "frame 0: unknown XPK packer 'ZZZZ'");
        assert.equal(await open('unknown-packer.yafa', bytes), 'ready');
        assert.equal(await h.messageText(page), `unknown-packer.yafa: ${why}`);
        assert.equal(await page.getAttribute('#message', 'aria-live'), 'assertive');
        const native = h.nativeInfoOf(bytes);
        const storage = Object.entries(native.storage).map(([name, n]) => `${name} (${n})`).join(', ');
        assert.equal(storage, 'XPK ZZZZ (1), XPK FAST (11)');
        assert.equal(await page.textContent('#facts dd[data-fact="storage"]'), storage);
        // The other frames still decode.
        await page.keyboard.press('ArrowRight');
        await h.waitForFrame(page, 1);
        await expectReleased('unknown packer');
    });

    test('a broken delta chain: the frame and every frame after it, in the command\'s words', async () => {
        const bytes = Buffer.from(sample('planar-delta-nuke.yafa'));
        const at = frameStarts(bytes)[4];
        assert.equal(bytes.toString('latin1', at, at + 4), 'XPKF');
        bytes.write('Fast', at + 8, 'latin1');
        const native = (frame) => h.nativeMessages(bytes, ['raw', '-o', '/dev/null', '-y', '--frames', String(frame)])[0];
        assert.equal(native(4), "frame 4: unknown XPK packer 'Fast'");
        assert.equal(await open('broken-delta.yafa', bytes), 'ready');
        // It plays up to frame 3 and stops with frame 4's reason.
        assert.equal(await h.waitForMessage(page, `broken-delta.yafa: ${native(4)}`), `broken-delta.yafa: ${native(4)}`);
        assert.deepEqual(await page.evaluate(() => [window.yafaViewer.frame, window.yafaViewer.playing]), [3, false]);
        await page.keyboard.press('End');
        await h.waitForMessage(page, `broken-delta.yafa: ${native(35)}`);
        assert.equal(native(35), "frame 35: builds on frame 4, which fails: unknown XPK packer 'Fast'");
        await page.keyboard.press('Home');
        await h.waitForFrame(page, 0);
        await expectReleased('broken delta chain');
    });

    test('a file cut short: the page warns as the command does, and plays up to the cut', async () => {
        // Raw frames: the last loses its last 4 bytes and decodes with
        // zeros for them.
        const full = timedAnimation([4, 4, 4]);
        const bytes = full.subarray(0, full.length - 4);
        const native = h.nativeInfoOf(bytes);
        assert.deepEqual(native.cut_short, [2]);
        const [warning] = h.nativeMessages(bytes);
        assert.equal(warning, 'warning: frame 2 is cut short by the end of the file (its missing bytes read as zeros)');
        assert.equal(await open('cut-short.yafa', bytes), 'ready');
        assert.equal(await h.messageText(page), `cut-short.yafa: ${warning}`);
        assert.equal(await page.textContent('#facts dd[data-fact="cut-short"]'), '2');
        await page.keyboard.press('End');
        await h.waitForFrame(page, 2);
        const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'yafa-webtest-')), 'cut-short.yafa');
        fs.writeFileSync(file, bytes);
        const rgb = h.nativeRaw(file, [2]);
        fs.rmSync(path.dirname(file), {recursive: true, force: true});
        assert.deepEqual([...rgb.subarray(8)], [0, 0, 0, 0], 'the missing bytes are zeros');
        assert.equal(h.firstDifference(await h.canvasPixels(page), rgb, 2), '');

        const whole = sample('planar-delta-nuke.yafa');
        // Cut in the middle of its frames: it plays up to the cut, then
        // stops with the command's reason for the first frame that fails.
        const cut = whole.subarray(0, Math.floor(whole.length * 0.6));
        const first = h.nativeMessages(cut).find((line) => !line.startsWith('warning'));
        const failed = Number(/^frame (\d+): /.exec(first)?.[1]);
        assert.ok(failed > 1 && failed < 36, first);
        assert.equal(await open('cut.yafa', cut), 'ready');
        await h.waitForMessage(page, `cut.yafa: ${first}`);
        const state = await page.evaluate(() => [window.yafaViewer.frame, window.yafaViewer.playing]);
        assert.deepEqual(state, [failed - 1, false], 'stopped on the last frame that decoded');
        await page.keyboard.press('Home');
        await h.waitForFrame(page, 0);
        await expectReleased('cut file');
    });

    test('mutated samples: a message or frames, never a hang, a decoder fault or a leak', async () => {
        const next = random(0x59414641);
        for (const name of h.samples) {
            const original = sample(name);
            for (let round = 0; round < 6; ++round) {
                let bytes = Buffer.from(original);
                const kind = round % 3;
                if (kind === 0) {
                    for (let n = 1 + next(16); n > 0; --n) bytes[12 + next(bytes.length - 12)] ^= 1 << next(8);
                } else if (kind === 1) {
                    bytes = bytes.subarray(0, next(bytes.length));
                } else {
                    const at = next(bytes.length - 64);
                    for (let i = 0; i < 64; ++i) bytes[at + i] = next(256);
                }
                const label = `${name}, mutation ${round}`;
                const result = await open(`mutated-${round}-${name}`, bytes);
                if (result === 'ready') {
                    for (const key of ['End', 'Home', 'ArrowRight', 'ArrowRight', 'ArrowLeft']) await page.keyboard.press(key);
                    await page.evaluate(() => window.yafaViewer.stats());  // answered after the frames
                }
                assert.doesNotMatch(await h.messageText(page), /undefined|NaN/, label);
                await expectReleased(label);
            }
        }
    });

    test('after all that, a good file plays', async () => {
        assert.equal(await open('planar-delta-nuke.yafa', sample('planar-delta-nuke.yafa')), 'ready');
        await page.waitForFunction(() => window.yafaViewer.playing && window.yafaViewer.frame > 2);
        assert.deepEqual(page.errors, []);
    });
});

describe('opening by address', () => {
    test('opened from the file system, the page says how to serve it', async () => {
        const p = await h.openPage(browser.context, `file://${path.join(h.siteDir, 'index.html')}`);
        await p.waitForFunction(() => document.getElementById('message').textContent !== '');
        assert.equal(await h.messageText(p),
            'The viewer cannot run here: the viewer must be served by a web server (python3 -m http.server in its folder, for one)');
        await p.close();
    });

    test('a missing file and a file from another site give a message', async () => {
        const p = await h.openPage(browser.context, `${server.url}?src=samples/none.yafa`);
        assert.equal(await h.settled(p), 'error');
        assert.equal(await h.messageText(p), 'none.yafa: cannot load (404 Not Found)');
        await p.goto(`${server.url}?src=${encodeURIComponent('http://example.invalid/x.yafa')}`);
        assert.equal(await h.settled(p), 'error');
        assert.match(await h.messageText(p), /only files from this site can be opened by address$/);
        assert.ok(p.requests.every((url) => url.startsWith(server.url)), 'no request to the other site');
        await p.close();
    });
});
