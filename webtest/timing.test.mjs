// The page keeps the yafa command's one timing rule. Its schedule holds the
// start times of the delay table that convert and play are held to too
// (testkit/start_times.json). And it keeps them: one loop of each sample,
// measured in the page with performance.now() from one showing of frame 0
// to the next, lasts the duration that yafa info reports, within 5 % (a
// test that measures time, so with a tolerance), and shows every frame
// once, in order.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import * as h from './harness.mjs';
import {timedAnimation} from './fixtures.mjs';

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
    test('the schedule holds the delay table\'s start times', async () => {
        const table = JSON.parse(fs.readFileSync(path.join(h.repo, 'testkit', 'start_times.json'), 'utf8'));
        assert.ok(table.cases.length >= 5);
        const page = await h.openPage(browser.context, server.url);
        for (const [i, c] of table.cases.entries()) {
            const name = `timed-${i}.yafa`;
            await h.chooseFile(page, name, timedAnimation(c.ticks));
            await page.waitForFunction((n) => window.yafaViewer.anim?.name === n, name);
            assert.equal(await h.settled(page), 'ready', await h.messageText(page));
            const anim = await page.evaluate(() => window.yafaViewer.anim);
            assert.deepEqual(anim.delays, c.delays_ms, `${c.name}: the module's delays`);
            const schedule = await page.evaluate(() => window.yafaViewer.schedule());
            assert.deepEqual(schedule, {starts: c.starts_ms, end: c.end_ms}, c.name);
        }
        assert.deepEqual(page.errors, []);
        await page.close();
    });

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
