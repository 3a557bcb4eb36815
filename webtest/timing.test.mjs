// The page plays each sample at the file's own timing: one loop, measured in
// the page with performance.now() from one showing of frame 0 to the next,
// lasts the duration that yafa info reports, within 5 %, and shows every
// frame once, in order.
import assert from 'node:assert/strict';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import * as h from './harness.mjs';

let server;
let browser;

before(async () => {
    server = await h.serve();
    browser = await h.launch();
});

after(async () => {
    await browser?.close();
    await server?.close();
});

describe('timing', () => {
    for (const name of h.samples) {
        test(`one loop of ${name} lasts its duration`, async () => {
            const info = h.nativeInfo(path.join(h.repo, 'samples', name));
            const page = await h.openPage(browser.context, `${server.url}?src=samples/${name}`);
            assert.equal(await h.settled(page), 'ready');
            // The first loop decodes as it goes; the second plays from the
            // cache; both must keep time. Frame 0 shows when the file opens,
            // then once at the start of every further loop.
            await page.waitForFunction(() => window.yafaViewer.timeline().filter((t) => t.frame === 0).length >= 3,
                null, {timeout: 4 * info.duration_ms + 10000});
            const timeline = await page.evaluate(() => window.yafaViewer.timeline());
            const starts = timeline.map((t, i) => (t.frame === 0 ? i : -1)).filter((i) => i >= 0);
            for (const [from, to] of [[starts[0], starts[1]], [starts[1], starts[2]]]) {
                const shown = timeline.slice(from, to).map((t) => t.frame);
                assert.deepEqual(shown, [...Array(info.frames).keys()], 'every frame once, in order');
                const loopMs = timeline[to].time - timeline[from].time;
                const error = Math.abs(loopMs - info.duration_ms) / info.duration_ms;
                assert.ok(error <= 0.05,
                    `a loop took ${loopMs.toFixed(1)} ms, yafa info says ${info.duration_ms} ms`);
            }
            assert.deepEqual(page.errors, []);
            await page.close();
        });
    }
});
