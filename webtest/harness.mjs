// What every browser test needs: the built site served on the loopback
// address, Debian's Chromium started headless with a fresh profile and
// driven by playwright-core, and the native yafa command for the pixels and
// facts the page must agree with.
//
// Paths (environment, relative to the repository):
//   YAFA_WEB_BUILD  the web build folder, default build/web; the site is
//                   its site/ folder, the screenshots go to screenshots/
//   YAFA_NATIVE     the native yafa command, default build/native/yafa
//
// Every wait is for a state the page reports (a frame shown, playing or
// paused, a message), never for a fixed time. YAFA_CPU_THROTTLE=N runs
// every page with its CPU slowed N times (the DevTools protocol's
// Emulation.setCPUThrottlingRate), as on a slow machine.
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {chromium} from 'playwright-core';

export const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const webBuild = path.resolve(repo, process.env.YAFA_WEB_BUILD || 'build/web');
export const siteDir = path.join(webBuild, 'site');
export const yafaCommand = path.resolve(repo, process.env.YAFA_NATIVE || 'build/native/yafa');
export const screenshotDir = path.join(webBuild, 'screenshots');
const cpuThrottle = Number(process.env.YAFA_CPU_THROTTLE || 1);

export const samples = fs.readdirSync(path.join(repo, 'samples'))
    .filter((name) => name.endsWith('.yafa')).sort();

// ---- The native command ----

export function nativeInfo(file) {
    return JSON.parse(execFileSync(yafaCommand, ['info', '--json', file], {encoding: 'utf8'}));
}

// The frames' pixels as yafa raw writes them: rgb24, frame after frame.
export function nativeRaw(file, frames) {
    return execFileSync(yafaCommand, ['raw', file, '--frames', frames.join(','), '-o', '-'],
        {maxBuffer: 1 << 30});
}

// What the command says of `bytes` on standard error, run as `yafa ARGS
// FILE`: its lines without "yafa: FILE: ", the page's words after "NAME: ".
export function nativeMessages(bytes, args = ['raw', '-o', '/dev/null', '-y']) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'yafa-webtest-'));
    const file = path.join(dir, 'anim.yafa');
    try {
        fs.writeFileSync(file, bytes);
        const run = spawnSync(yafaCommand, [...args, file], {encoding: 'utf8'});
        const prefix = `yafa: ${file}: `;
        return run.stderr.split('\n').filter((line) => line.startsWith(prefix)).map((line) => line.slice(prefix.length));
    } finally {
        fs.rmSync(dir, {recursive: true, force: true});
    }
}

export function nativeInfoOf(bytes) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'yafa-webtest-'));
    try {
        const file = path.join(dir, 'anim.yafa');
        fs.writeFileSync(file, bytes);
        return nativeInfo(file);
    } finally {
        fs.rmSync(dir, {recursive: true, force: true});
    }
}

// ---- The site ----

const TYPES = {
    '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.json': 'application/json',
    '.png': 'image/png', '.yafa': 'application/octet-stream',
};

// Serves `dir` on 127.0.0.1 at a free port, as any static host would.
export async function serve(dir = siteDir) {
    const root = path.resolve(dir);
    const server = http.createServer((request, response) => {
        const url = new URL(request.url, 'http://localhost');
        let file = path.join(root, decodeURIComponent(url.pathname));
        if (file !== root && !file.startsWith(root + path.sep)) file = root;  // no way out of the site
        if (fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, 'index.html');
        fs.readFile(file, (error, data) => {
            if (error) {
                response.writeHead(404, {'Content-Type': 'text/plain'});
                response.end('not found');
                return;
            }
            response.writeHead(200, {
                'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
                'Cache-Control': 'no-store',
            });
            response.end(data);
        });
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const {port} = server.address();
    return {
        url: `http://127.0.0.1:${port}/`,
        close: () => new Promise((resolve) => {
            server.closeAllConnections();
            server.close(resolve);
        }),
    };
}

// ---- The browser ----

export function findChromium() {
    for (const dir of (process.env.PATH || '').split(path.delimiter)) {
        const candidate = path.join(dir || '.', 'chromium');
        try {
            fs.accessSync(candidate, fs.constants.X_OK);
            return candidate;
        } catch {
            // not here
        }
    }
    throw new Error('chromium is not on PATH (scripts/web-test.sh installs it)');
}

// Chromium, headless, with an empty profile of its own; the sandbox is off
// only for root, where Chromium refuses to start with it. `options` go to
// playwright's launchPersistentContext.
export async function launch(options = {}) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'yafa-webtest-'));
    const context = await chromium.launchPersistentContext(profile, {
        ...options,
        executablePath: findChromium(),
        headless: true,
        chromiumSandbox: process.getuid() !== 0,
        viewport: {width: 1100, height: 860},
        acceptDownloads: true,
        args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    return {
        context,
        close: async () => {
            await context.close();
            fs.rmSync(profile, {recursive: true, force: true});
        },
    };
}

// A page that fails the test on any error in it, and that records every
// request it (or its worker) makes.
export async function openPage(context, url) {
    const page = await context.newPage();
    if (cpuThrottle > 1) {
        const session = await context.newCDPSession(page);
        await session.send('Emulation.setCPUThrottlingRate', {rate: cpuThrottle});
    }
    page.errors = [];
    page.requests = [];
    page.on('pageerror', (error) => page.errors.push(String(error)));
    page.on('console', (message) => {
        if (message.type() === 'error') page.errors.push(message.text());
    });
    page.on('request', (request) => page.requests.push(request.url()));
    if (url) await page.goto(url);
    return page;
}

// Waits until the page has opened a file (ready) or given up on it (error).
export async function settled(page, timeout = 20000) {
    await page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state),
        null, {timeout});
    return page.evaluate(() => document.body.dataset.state);
}

export async function waitForFrame(page, frame, timeout = 20000) {
    await page.waitForFunction((f) => window.yafaViewer.frame === f, frame, {timeout});
}

// Waits until the page's message is `text` (or matches it, a RegExp).
export async function waitForMessage(page, text, timeout = 20000) {
    const pattern = text instanceof RegExp ? {source: text.source, flags: text.flags} : null;
    await page.waitForFunction(({text, pattern}) => {
        const shown = document.getElementById('message').textContent;
        return pattern ? new RegExp(pattern.source, pattern.flags).test(shown) : shown === text;
    }, {text: pattern ? null : text, pattern}, {timeout});
    return messageText(page);
}

// The canvas's pixels as RGBA bytes.
export async function canvasPixels(page) {
    const base64 = await page.evaluate(() => {
        const canvas = document.getElementById('screen');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        let text = '';
        for (let i = 0; i < data.length; i += 0x8000) {
            text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
        }
        return btoa(text);
    });
    return Buffer.from(base64, 'base64');
}

// Compares RGBA pixels with rgb24 ones; returns a description of the first
// difference, or '' when they are equal.
export function firstDifference(rgba, rgb, width) {
    if (rgba.length / 4 !== rgb.length / 3) return `${rgba.length / 4} pixels, expected ${rgb.length / 3}`;
    for (let i = 0, j = 0; j < rgb.length; i += 4, j += 3) {
        if (rgba[i] !== rgb[j] || rgba[i + 1] !== rgb[j + 1] || rgba[i + 2] !== rgb[j + 2] || rgba[i + 3] !== 255) {
            const n = j / 3;
            const got = Array.from(rgba.subarray(i, i + 4)).join(',');
            const want = Array.from(rgb.subarray(j, j + 3)).join(',');
            return `pixel (${n % width}, ${Math.floor(n / width)}): RGBA ${got}, expected RGB ${want}`;
        }
    }
    return '';
}

// Puts `bytes` into the page's file input, as a person choosing a file does.
export async function chooseFile(page, name, bytes) {
    await page.setInputFiles('#file-input', {name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes)});
}

// Drops `bytes` on the page as a file, as dragging one from the desktop does.
export async function dropFile(page, name, bytes) {
    const transfer = await page.evaluateHandle(({name, data}) => {
        const t = new DataTransfer();
        t.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], name));
        return t;
    }, {name, data: Buffer.from(bytes).toString('base64')});
    await page.dispatchEvent('body', 'drop', {dataTransfer: transfer});
}

export async function messageText(page) {
    return page.textContent('#message');
}
