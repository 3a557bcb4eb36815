// The outputs of `yafa convert` in a real player: an animation of varying
// delays (a frame of 0 ms, frames of 20 ms and of 4 s) as MP4 and WebM in
// Chromium's <video>, and as WebP and APNG through Chromium's own image
// decoders (ImageDecoder, which <img> uses too). Each lasts what `yafa info`
// says, each frame shows from its start time (a frame of 0 ms from 20 ms
// on, the time taken back from the frame after it), and an odd size stays
// odd; every sample in every output lasts what info says. A last frame
// longer than the ones before shows for its own delay until `ended`.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';

import {chunk, info, yafa} from './fixtures.mjs';
import * as h from './harness.mjs';

// Each frame one flat colour, far apart from the others, so that a lossy
// codec cannot make one frame look like another.
const COLOURS = [[230, 30, 30], [30, 200, 40], [40, 60, 230], [240, 230, 40], [40, 220, 230], [220, 40, 220],
    [250, 250, 250], [120, 120, 120]];
const TICKS = [0, 9, 9, 1, 2, 1, 200, 8];  // 0, 180, 180, 20, 40, 20, 4000, 160 ms
// 4 s, 20 ms and a frame of 1,310,700 ms: with B-frames, an MP4 of these
// read 24.24 s in <video>.
const LONG_TICKS = [200, 200, 1, 2, 200, 9, 65535, 200, 200];
// 200, 200, 200 and 1000 ms: a WebM whose blocks carried no duration ended
// after 0.8 s, Chromium guessing the last frame from the ones before.
const LAST_LONG_TICKS = [10, 10, 10, 50];

// A chunky 24-bit animation of raw full frames.
function animation(width, height, ticks) {
    const frames = ticks.map((_, i) => {
        const frame = Buffer.alloc(width * height * 3);
        for (let p = 0; p < width * height; ++p) Buffer.from(COLOURS[i % COLOURS.length]).copy(frame, 3 * p);
        return frame;
    });
    const prof = Buffer.alloc(4 * frames.length);
    let end = 0;
    frames.forEach((f, i) => prof.writeUInt32BE((end += f.length), 4 * i));
    const ttbl = Buffer.alloc(2 * ticks.length);
    ticks.forEach((t, i) => ttbl.writeUInt16BE(t, 2 * i));
    return yafa(info({width, height, depth: 24, ticks: 5, frames: frames.length, mode: 4}), chunk('PROF', prof),
        chunk('TTBL', ttbl), chunk('BODY', Buffer.concat(frames)));
}

// When each frame shows, by the converter's rule: from its start time, a
// frame of 0 ms for 20 ms taken from the frame after it.
function shownStarts(delays) {
    const starts = [];
    let exact = 0;
    for (const d of delays) {
        starts.push(starts.length === 0 ? 0 : Math.max(exact, starts[starts.length - 1] + 20));
        exact += d;
    }
    return {starts, end: Math.max(exact, starts[starts.length - 1] + 20)};
}

function nearestFrame([r, g, b]) {
    let best = -1;
    let bestDistance = Infinity;
    COLOURS.forEach(([cr, cg, cb], i) => {
        const d = (r - cr) ** 2 + (g - cg) ** 2 + (b - cb) ** 2;
        if (d < bestDistance) [best, bestDistance] = [i, d];
    });
    return best;
}

let dir;
let server;
let browser;
let page;
let timing;
let longTotal;

before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'yafa-video-'));
    fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html><title>outputs</title><link rel="icon" href="data:,"><body></body>');
    fs.writeFileSync(path.join(dir, 'varied.yafa'), animation(64, 48, TICKS));
    fs.writeFileSync(path.join(dir, 'odd.yafa'), animation(17, 5, [2, 3, 4]));
    fs.writeFileSync(path.join(dir, 'long.yafa'), animation(16, 16, LONG_TICKS));
    fs.writeFileSync(path.join(dir, 'lastlong.yafa'), animation(64, 48, LAST_LONG_TICKS));
    for (const name of ['varied', 'odd', 'long', 'lastlong']) {
        for (const type of ['mp4', 'webm', 'webp', 'apng']) {
            execFileSync(h.yafaCommand, ['convert', '-y', '-q', path.join(dir, `${name}.yafa`),
                path.join(dir, `${name}.${type}`)]);
        }
    }
    const facts = h.nativeInfo(path.join(dir, 'varied.yafa'));
    timing = {...shownStarts(facts.delays_ms), total: facts.duration_ms};
    longTotal = h.nativeInfo(path.join(dir, 'long.yafa')).duration_ms;
    server = await h.serve(dir);
    browser = await h.launch();
    page = await h.openPage(browser.context, server.url);
});

after(async () => {
    await browser?.close();
    await server?.close();
    if (dir) fs.rmSync(dir, {recursive: true, force: true});
});

// Loads `file` into a <video>; its duration and size, whether it loads.
function loadVideo(file) {
    return page.evaluate(async (src) => {
        const video = document.createElement('video');
        video.muted = true;
        video.preload = 'auto';
        document.body.append(video);
        window.video = video;
        const loaded = await new Promise((resolve) => {
            video.onloadeddata = () => resolve(true);
            video.onerror = () => resolve(false);
            video.src = src;
        });
        return {loaded, error: video.error?.message, duration: video.duration, width: video.videoWidth,
            height: video.videoHeight};
    }, file);
}

// Plays the <video> through once and notes every frame it presents: its
// timestamp, the colour of its middle pixel and when it was presented
// (performance.now(), ms), and when playing started and `ended` came.
function playThrough() {
    return page.evaluate(async () => {
        const video = window.video;
        const canvas = document.createElement('canvas');
        canvas.width = video.videoWidth;
        canvas.height = video.videoHeight;
        const context = canvas.getContext('2d');
        const presented = [];
        const note = (now, meta) => {
            context.drawImage(video, 0, 0);
            const pixel = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
            presented.push({mediaTimeMs: meta.mediaTime * 1000, colour: [pixel[0], pixel[1], pixel[2]],
                atMs: performance.now()});
            video.requestVideoFrameCallback(note);
        };
        video.requestVideoFrameCallback(note);
        const ended = new Promise((resolve) => {
            video.onended = () => resolve(performance.now());
        });
        const startedMs = performance.now();
        await video.play();
        const endedMs = await ended;
        return {presented, startedMs, endedMs};
    });
}

// Every frame through Chromium's image decoder: start and duration in ms,
// the middle pixel's colour, and the picture's size.
function decodeImage(file, type) {
    return page.evaluate(async ([src, mime]) => {
        const decoder = new ImageDecoder({data: await (await fetch(src)).arrayBuffer(), type: mime});
        await decoder.tracks.ready;
        const count = decoder.tracks.selectedTrack.frameCount;
        const frames = [];
        for (let i = 0; i < count; ++i) {
            const {image} = await decoder.decode({frameIndex: i});
            const canvas = new OffscreenCanvas(image.displayWidth, image.displayHeight);
            const context = canvas.getContext('2d');
            context.drawImage(image, 0, 0);
            const pixel = context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data;
            frames.push({startMs: image.timestamp / 1000, durationMs: image.duration / 1000,
                width: image.displayWidth, height: image.displayHeight, colour: [pixel[0], pixel[1], pixel[2]]});
            image.close();
        }
        decoder.close();
        return frames;
    }, [file, type]);
}

describe('convert outputs in Chromium', () => {
    for (const type of ['mp4', 'webm']) {
        test(`${type} lasts what info says and shows each frame from its start`, async () => {
            const video = await loadVideo(`varied.${type}`);
            assert.ok(video.loaded, `Chromium cannot play the ${type}: ${video.error}`);
            assert.equal(timing.end, timing.total, 'the animation ends where info says');
            assert.ok(Math.abs(video.duration * 1000 - timing.total) <= 1,
                `<video> says ${video.duration * 1000} ms, info ${timing.total} ms`);
            assert.deepEqual([video.width, video.height], [64, 48]);
            // Every frame Chromium presents has the timestamp of its start
            // and its own picture; the frames of 100 ms and more are all
            // presented, the last one too (a frame of 20 ms may fall
            // between two screen refreshes, and frame 0 shows before
            // playing starts). Except after the frame of 4 s: Chromium
            // (156, headless) ends the video about 3.6 s into it and never
            // shows the 160 ms frame after it once the file holds that
            // last frame's duration, MP4 (whoever wrote it: FFmpeg's own
            // muxer, moov first or fragmented, alike) and WebM alike. It
            // ends early likewise after 800, 800 and 400 ms, not after 200,
            // 800 and 400 ms, nor when the last frame is the longest (the
            // test below). A WebM without the last block's duration did
            // show that frame, for 636 ms, the average of the frames before.
            const {presented} = await playThrough();
            const seen = new Set();
            for (const {mediaTimeMs, colour} of presented) {
                const frame = timing.starts.findIndex((start) => Math.abs(start - mediaTimeMs) <= 1);
                assert.ok(frame >= 0, `${type}: a frame at ${mediaTimeMs} ms, where none starts`);
                assert.equal(nearestFrame(colour), frame, `${type}: the frame at ${mediaTimeMs} ms shows ${colour}`);
                seen.add(frame);
            }
            timing.starts.forEach((start, frame) => {
                const end = frame + 1 < timing.starts.length ? timing.starts[frame + 1] : timing.end;
                const afterFourSeconds = frame > 0 && start - timing.starts[frame - 1] >= 4000;
                if (frame > 0 && end - start >= 100 && !afterFourSeconds)
                    assert.ok(seen.has(frame), `${type}: frame ${frame} (${start} to ${end} ms) never shown`);
            });
            assert.deepEqual(page.errors, []);
        });
    }

    test('the last frame shows for its own delay until the video ends', async () => {
        const delays = h.nativeInfo(path.join(dir, 'lastlong.yafa')).delays_ms;
        const {starts, end} = shownStarts(delays);
        const last = delays.length - 1;
        for (const type of ['mp4', 'webm']) {
            const video = await loadVideo(`lastlong.${type}`);
            assert.ok(video.loaded, `Chromium cannot play the ${type}: ${video.error}`);
            const {presented, startedMs, endedMs} = await playThrough();
            const shown = presented.find((p) => Math.abs(p.mediaTimeMs - starts[last]) <= 1);
            assert.ok(shown, `${type}: the last frame (from ${starts[last]} ms) is never shown`);
            assert.equal(nearestFrame(shown.colour), last, `${type}: the last frame shows ${shown.colour}`);
            // From play() to `ended` is the whole animation, and from its
            // presentation to `ended` the last frame's delay: within 100 ms
            // each (presentation callbacks come a refresh or a few late, and
            // play() resolves after playing starts).
            const onScreen = endedMs - shown.atMs;
            assert.ok(Math.abs(onScreen - delays[last]) <= 100,
                `${type}: the last frame is on screen ${onScreen.toFixed(0)} ms, its delay is ${delays[last]} ms`);
            const played = endedMs - startedMs;
            assert.ok(Math.abs(played - end) <= 100, `${type}: plays ${played.toFixed(0)} ms, info says ${end} ms`);
        }
        assert.deepEqual(page.errors, []);
    });

    for (const [type, mime] of [['webp', 'image/webp'], ['apng', 'image/png']]) {
        test(`${type} frames last what info says`, async () => {
            const frames = await decodeImage(`varied.${type}`, mime);
            assert.equal(frames.length, TICKS.length);
            frames.forEach((f, i) => {
                assert.equal(nearestFrame(f.colour), i, `${type} frame ${i}: ${f.colour}`);
                const end = i + 1 < timing.starts.length ? timing.starts[i + 1] : timing.end;
                assert.ok(Math.abs(f.durationMs - (end - timing.starts[i])) <= 1,
                    `${type} frame ${i} lasts ${f.durationMs} ms, not ${end - timing.starts[i]} ms`);
            });
            const total = frames.reduce((sum, f) => sum + f.durationMs, 0);
            assert.ok(Math.abs(total - timing.total) <= 1, `${type} lasts ${total} ms, info says ${timing.total}`);
        });
    }

    test('a file of more than 20 minutes lasts what info says', async () => {
        for (const type of ['mp4', 'webm']) {
            const video = await loadVideo(`long.${type}`);
            assert.ok(video.loaded, `Chromium cannot play the long ${type}: ${video.error}`);
            assert.ok(Math.abs(video.duration * 1000 - longTotal) <= 1,
                `<video> says ${video.duration * 1000} ms for the ${type}, info ${longTotal} ms`);
        }
        for (const [type, mime] of [['webp', 'image/webp'], ['apng', 'image/png']]) {
            const frames = await decodeImage(`long.${type}`, mime);
            const total = frames.reduce((sum, f) => sum + f.durationMs, 0);
            assert.ok(Math.abs(total - longTotal) <= 1, `${type} lasts ${total} ms, info says ${longTotal}`);
        }
    });

    test('every sample lasts what info says in every output', async () => {
        for (const name of h.samples) {
            const sample = path.join(h.repo, 'samples', name);
            const total = h.nativeInfo(sample).duration_ms;
            const base = path.basename(name, '.yafa');
            for (const type of ['mp4', 'webm', 'webp', 'apng']) {
                execFileSync(h.yafaCommand, ['convert', '-y', '-q', sample, path.join(dir, `${base}.${type}`)]);
            }
            for (const type of ['mp4', 'webm']) {
                const video = await loadVideo(`${base}.${type}`);
                assert.ok(video.loaded, `${base}.${type}: ${video.error}`);
                assert.ok(Math.abs(video.duration * 1000 - total) <= 1,
                    `<video> says ${video.duration * 1000} ms for ${base}.${type}, info ${total} ms`);
            }
            for (const [type, mime] of [['webp', 'image/webp'], ['apng', 'image/png']]) {
                const frames = await decodeImage(`${base}.${type}`, mime);
                const sum = frames.reduce((s, f) => s + f.durationMs, 0);
                assert.ok(Math.abs(sum - total) <= 1, `${base}.${type} lasts ${sum} ms, info says ${total}`);
            }
        }
    });

    test('an odd size shows at its size in every output', async () => {
        for (const type of ['mp4', 'webm']) {
            const video = await loadVideo(`odd.${type}`);
            assert.ok(video.loaded, `Chromium cannot play the odd-sized ${type}: ${video.error}`);
            assert.deepEqual([video.width, video.height], [17, 5], type);
        }
        for (const [type, mime] of [['webp', 'image/webp'], ['apng', 'image/png']]) {
            const frames = await decodeImage(`odd.${type}`, mime);
            assert.deepEqual([frames[0].width, frames[0].height], [17, 5], type);
        }
    });
});
