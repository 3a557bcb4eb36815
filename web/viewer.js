// The YAFA viewer page: opens a dropped or chosen file (or ?src=URL beside
// the page), has the decoder worker decode its frames and plays them at the
// file's own timing.
//
// Frames count from 0, as the yafa command counts them, in the label, the
// messages, saved names and the address (?src=FILE&frame=N or #frame=N
// opens at frame N). Facts and reasons are the command's own words, from
// the worker (the facts library in the WebAssembly program).
//
// Timing follows the yafa command's one rule (cli/timeline.h): each frame
// starts at the sum of the delays before it; a frame of 0 ms shows for
// 20 ms, taken back from the frames after it, so one loop lasts what `yafa
// info` says. Frames are due at those start times from the start of the
// loop, by deadlines, so a late decode does not add up into drift. Decoded
// frames are kept in a cache of bounded size, so that a loop that fits
// plays from memory after the first pass.
'use strict';

(() => {
    const SHORTEST_FRAME_MS = 20;
    const CACHE_BYTES = 256 * 1024 * 1024;
    const PREFETCH_FRAMES = 3;
    const MAX_FILE_BYTES = 512 * 1024 * 1024;
    // A request the worker has not answered by then is taken as lost: the
    // worker is replaced. The module ends every call on any input, so this
    // only guards against faults of ours.
    const WORKER_TIMEOUT_MS = 60000;
    // Far behind (a slow decode, a tab in the background): start afresh
    // rather than race through frames.
    const RESYNC_AFTER_MS = 1000;
    const TIMELINE_LENGTH = 4000;

    const $ = (id) => document.getElementById(id);
    const ui = {
        fileInput: $('file-input'), samples: $('samples'), sampleList: $('sample-list'),
        message: $('message'), player: $('player'), stage: $('stage'), canvas: $('screen'),
        first: $('first'), prev: $('prev'), play: $('play'), next: $('next'), last: $('last'),
        slider: $('slider'), frameLabel: $('frame-label'), loop: $('loop'), save: $('save'),
        facts: $('facts'), moduleLine: $('module-line'),
    };
    const context = ui.canvas.getContext('2d', {alpha: false});

    // ---- The worker ----

    class Decoder {
        constructor() {
            this.generation = 0;
            this.failures = 0;  // restarts in a row without one answer
            this.broken = false;
            this.description = '';
            this.start();
        }

        start() {
            this.generation += 1;
            this.pending = new Map();
            this.nextId = 1;
            try {
                this.worker = new Worker('worker.js');
            } catch (error) {
                // A page opened from the file system may not start workers.
                this.broken = location.protocol === 'file:'
                    ? 'the viewer must be served by a web server (python3 -m http.server in its folder, for one)'
                    : 'the decoder could not start (' + error.message + ')';
                this.worker = null;
                this.ready = Promise.reject(new Error(this.broken));
                this.ready.catch(() => {});
                return;
            }
            this.worker.onmessage = (event) => this.answer(event.data);
            this.worker.onerror = (event) => {
                event.preventDefault();
                this.restart('the decoder stopped (' + (event.message || 'worker error') + ')');
            };
            this.ready = this.request({type: 'hello'}).then((a) => {
                this.description = a.description;
                return a;
            });
            this.ready.catch(() => {});
        }

        restart(reason) {
            if (this.worker) this.worker.terminate();
            const pending = this.pending;
            // A worker that cannot even start (its files missing, say)
            // would fail again at once: after three in a row, give up.
            this.failures += 1;
            if (this.failures >= 3) {
                this.broken = reason;
                this.pending = new Map();
            } else {
                this.start();
            }
            for (const p of pending.values()) {
                clearTimeout(p.timer);
                p.reject(new Error(reason));
            }
        }

        request(message, transfer) {
            return new Promise((resolve, reject) => {
                if (this.broken) {
                    reject(new Error(this.broken));
                    return;
                }
                const id = this.nextId++;
                const timer = setTimeout(() => this.restart('the decoder did not answer'), WORKER_TIMEOUT_MS);
                this.pending.set(id, {resolve, reject, timer});
                this.worker.postMessage(Object.assign({id}, message), transfer || []);
            });
        }

        answer(message) {
            const p = this.pending.get(message.id);
            if (!p) return;
            this.pending.delete(message.id);
            clearTimeout(p.timer);
            this.failures = 0;  // it started, whatever it answers
            if (message.type === 'fatal') {
                // The program's state is lost with a trap: a fresh worker.
                this.restart('the decoder failed (' + message.message + ')');
                p.reject(new Error('the decoder failed (' + message.message + ')'));
            } else {
                p.resolve(message);
            }
        }
    }

    const decoder = new Decoder();

    // ---- State ----

    const state = {
        anim: null,        // the open animation, see openBytes
        bytes: null,       // the file's bytes, kept to open it again in a fresh worker
        openGeneration: 0, // the decoder generation that has the file open
        token: 0,          // one per opened file; answers for an older file are dropped
        frame: -1,         // the frame on the canvas
        wanted: -1,        // the frame last asked for: steps count from it, so fast keys add up
        reopening: null,   // {generation, promise} of an open in a fresh worker
        playing: false,
        playSeq: 0,        // one per start, stop or jump; a stale tick does nothing
        due: 0,
        timer: 0,
        cache: new Map(),  // frame -> ImageData, oldest use first
        cacheBytes: 0,
        inflight: new Map(),
        failed: new Map(), // frame -> why it cannot be decoded
        timeline: [],      // {frame, time}: when each frame was put on the canvas
        zoom: '1',
    };

    // ---- Messages ----

    // One line under the drop zone; errors are announced at once.
    function say(text, isError) {
        ui.message.textContent = text;
        ui.message.classList.toggle('error', !!isError);
        ui.message.setAttribute('aria-live', isError ? 'assertive' : 'polite');
    }

    function setPageState(name) {
        document.body.dataset.state = name;
    }

    // ---- Frames ----

    // The start time of every frame and the end of the loop, by the rule
    // of cli/timeline.cpp's MakeTimeline: exact start times, each moved on
    // as far as the frame before it needs to show for the shortest time;
    // where the last frames cannot give that time back, the end stays at
    // the total (or at the shortest time for every frame) and the starts
    // move back from it.
    function makeTimeline(delays, shortest = SHORTEST_FRAME_MS) {
        const n = delays.length;
        const starts = new Array(n).fill(0);
        if (n === 0) return {starts, end: 0};
        const exact = [0];
        for (let i = 0; i < n; ++i) exact.push(exact[i] + Math.max(delays[i], 0));
        for (let i = 1; i < n; ++i) starts[i] = Math.max(exact[i], starts[i - 1] + shortest);
        const total = exact[n];
        if (starts[n - 1] + shortest <= total) return {starts, end: total};
        const end = Math.max(total, n * shortest);
        let next = end;
        for (let i = n - 1; i >= 1; --i) {
            starts[i] = Math.min(starts[i], next - shortest);
            next = starts[i];
        }
        return {starts, end};
    }

    // How long `frame` shows: to the start of the next, the last to the end.
    function shownFor(frame) {
        const {starts, end} = state.anim.timeline;
        return (frame + 1 < starts.length ? starts[frame + 1] : end) - starts[frame];
    }

    // "12 (13 of 36)": the frame's number, and where it stands.
    function frameName(frame) {
        return `${frame} (${frame + 1} of ${state.anim.frames})`;
    }

    // After the worker was replaced, the file is opened again in the new
    // one, once for all the frames that wait for it.
    function ensureOpen() {
        const generation = decoder.generation;
        if (state.openGeneration === generation) return Promise.resolve();
        if (state.reopening && state.reopening.generation === generation) return state.reopening.promise;
        const token = state.token;
        const promise = decoder.request({type: 'open', bytes: state.bytes.slice(0)}).then((a) => {
            if (a.answer !== 1) throw new Error('the file could not be opened again');
            if (token === state.token) state.openGeneration = generation;
        });
        state.reopening = {generation, promise};
        return promise;
    }

    function remember(frame, image) {
        const bytes = image.data.length;
        state.cache.set(frame, image);
        state.cacheBytes += bytes;
        for (const [old, oldImage] of state.cache) {
            if (state.cacheBytes <= CACHE_BYTES || old === frame) break;
            state.cache.delete(old);
            state.cacheBytes -= oldImage.data.length;
        }
    }

    // The frame as ImageData, or null when the module cannot decode it.
    function getFrame(frame) {
        const cached = state.cache.get(frame);
        if (cached) {
            state.cache.delete(frame);
            state.cache.set(frame, cached);
            return Promise.resolve(cached);
        }
        if (state.failed.has(frame)) return Promise.resolve(null);  // (the reason is kept)
        const running = state.inflight.get(frame);
        if (running) return running;
        const token = state.token;
        const {width, height} = state.anim;
        const job = (async () => {
            try {
                await ensureOpen();
                const a = await decoder.request({type: 'frame', index: frame});
                if (token !== state.token) return null;
                if (!a.ok) {
                    state.failed.set(frame, a.why || `frame ${frame}: could not be decoded`);
                    return null;
                }
                const image = new ImageData(new Uint8ClampedArray(a.pixels), width, height);
                remember(frame, image);
                return image;
            } catch (error) {
                if (token === state.token) state.failed.set(frame, `frame ${frame}: could not be decoded (${error.message})`);
                return null;
            } finally {
                if (token === state.token) state.inflight.delete(frame);
            }
        })();
        state.inflight.set(frame, job);
        return job;
    }

    function frameFailed(frame) {
        say(`${state.anim.name}: ${state.failed.get(frame) || `frame ${frame}: could not be decoded`}`, true);
    }

    function present(frame, image) {
        context.putImageData(image, 0, 0);
        state.frame = frame;
        state.wanted = frame;
        state.timeline.push({frame, time: performance.now()});
        if (state.timeline.length > TIMELINE_LENGTH) state.timeline.splice(0, state.timeline.length - TIMELINE_LENGTH);
        ui.slider.value = String(frame);
        ui.frameLabel.textContent = frameName(frame);
        ui.canvas.setAttribute('aria-label', `${state.anim.name}, frame ${frameName(frame)}`);
        ui.slider.setAttribute('aria-valuetext', `frame ${frameName(frame)}`);
    }

    // Shows `frame` when it is decoded, unless something else was asked for
    // in the meantime.
    async function showFrame(frame) {
        const seq = ++state.playSeq;
        state.wanted = frame;
        const image = await getFrame(frame);
        if (seq !== state.playSeq || !state.anim) return;
        if (!image) {
            frameFailed(frame);
            return;
        }
        present(frame, image);
    }

    function prefetch(from) {
        const n = state.anim.frames;
        for (let k = 1; k <= PREFETCH_FRAMES && k < n; ++k) {
            const f = from + k;
            if (f >= n && !ui.loop.checked) break;
            getFrame(f % n);
        }
    }

    // ---- Playing ----

    function updatePlayButton() {
        ui.play.textContent = state.playing ? 'Pause' : 'Play';
        ui.play.setAttribute('aria-pressed', state.playing ? 'true' : 'false');
        document.body.dataset.playing = state.playing ? 'yes' : 'no';
    }

    function schedule() {
        clearTimeout(state.timer);
        state.timer = 0;
        if (!state.playing) return;
        const seq = state.playSeq;
        state.timer = setTimeout(() => tick(seq), Math.max(0, state.due - performance.now()));
        prefetch(state.frame);
    }

    async function tick(seq) {
        state.timer = 0;
        if (seq !== state.playSeq || !state.playing) return;
        const n = state.anim.frames;
        let next = state.frame + 1;
        if (next >= n) {
            if (!ui.loop.checked) {
                pause();
                return;
            }
            next = 0;
        }
        const image = await getFrame(next);
        if (seq !== state.playSeq || !state.playing) return;
        if (!image) {
            pause();
            frameFailed(next);
            return;
        }
        present(next, image);
        state.due += shownFor(next);
        const now = performance.now();
        if (state.due + RESYNC_AFTER_MS < now) state.due = now + shownFor(next);
        schedule();
    }

    async function play() {
        if (!state.anim || state.playing || state.anim.frames < 2) return;
        const seq = ++state.playSeq;
        state.playing = true;
        updatePlayButton();
        // Play from the frame last asked for (a step may still be on its
        // way); with looping off, from the start once the end is reached.
        let start = state.wanted;
        if (start === state.anim.frames - 1 && !ui.loop.checked) start = 0;
        if (start !== state.frame) {
            const image = await getFrame(start);
            if (seq !== state.playSeq) return;
            if (!image) {
                pause();
                frameFailed(start);
                return;
            }
            present(start, image);
        }
        state.due = performance.now() + shownFor(state.frame);
        schedule();
    }

    function pause() {
        state.playSeq += 1;
        state.playing = false;
        clearTimeout(state.timer);
        state.timer = 0;
        updatePlayButton();
    }

    function togglePlay() {
        if (state.playing) pause();
        else play();
    }

    function step(by) {
        if (!state.anim) return;
        pause();
        const n = state.anim.frames;
        showFrame((((state.wanted + by) % n) + n) % n);
    }

    function jump(frame) {
        if (!state.anim) return;
        pause();
        showFrame(Math.min(Math.max(frame, 0), state.anim.frames - 1));
    }

    // ---- Zoom ----

    function applyZoom() {
        if (!state.anim) return;
        const {width, height} = state.anim;
        let scale;
        if (state.zoom === 'fit') {
            const box = ui.stage.getBoundingClientRect();
            const room = Math.max(120, window.innerHeight - box.top - 24);
            scale = Math.min(ui.stage.clientWidth / width, room / height);
            if (!(scale > 0)) scale = 1;
        } else {
            scale = Number(state.zoom);
        }
        ui.canvas.style.width = Math.round(width * scale) + 'px';
        ui.canvas.style.height = Math.round(height * scale) + 'px';
        document.body.dataset.zoom = state.zoom;
    }

    function setZoom(value) {
        state.zoom = value;
        const radio = document.querySelector(`input[name="zoom"][value="${value}"]`);
        if (radio) radio.checked = true;
        applyZoom();
    }

    // ---- Facts ----

    // The facts as `yafa info` prints them (its keys in `facts`).
    function picturesText(facts) {
        const kind = facts.delta ? `delta from frame ${facts.first_delta}` : 'full';
        return kind + (facts.frame_palettes ? ', a palette each' : '');
    }

    function storageText(facts) {
        return Object.entries(facts.storage).map(([name, n]) => `${name} (${n})`).join(', ');
    }

    // The warning the command gives for frames the end of the file cuts short.
    function cutShortWarning(frames) {
        if (frames.length === 1) return `warning: frame ${frames[0]} is cut short by the end of the file (its missing bytes read as zeros)`;
        return `warning: frames ${frames.join(', ')} are cut short by the end of the file (their missing bytes read as zeros)`;
    }

    function formatBytes(n) {
        if (n < 1024) return `${n} bytes`;
        if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB (${n} bytes)`;
        return `${(n / 1024 / 1024).toFixed(1)} MB (${n} bytes)`;
    }

    function formatDuration(anim) {
        const lo = anim.delays.reduce((a, b) => Math.min(a, b));
        const hi = anim.delays.reduce((a, b) => Math.max(a, b));
        const each = lo === hi ? `${lo} ms a frame` : `${lo} to ${hi} ms a frame`;
        return `${(anim.durationMs / 1000).toFixed(2)} s (${each})`;
    }

    function showFacts(anim) {
        const rows = [
            ['File', anim.name],
            ['File size', formatBytes(anim.fileSize)],
            ['Picture', `${anim.width} × ${anim.height} pixels`],
            ['Frames', String(anim.frames)],
            ['Duration', formatDuration(anim)],
            ['Pixels', anim.facts.pixels],
            ['Pictures', picturesText(anim.facts)],
            ['Storage', storageText(anim.facts)],
        ];
        if (anim.facts.cut_short.length) rows.push(['Cut short', anim.facts.cut_short.join(' ')]);
        ui.facts.replaceChildren();
        for (const [name, value] of rows) {
            const dt = document.createElement('dt');
            dt.textContent = name;
            const dd = document.createElement('dd');
            dd.textContent = value;
            dd.dataset.fact = name.toLowerCase().replace(' ', '-');
            ui.facts.append(dt, dd);
        }
    }

    // ---- Opening ----

    const OPEN_FAILURES = {
        0: (i, why) => why || 'not a YAFA animation or damaged',
        2: () => 'the animation has no frames',
        3: (i) => `the animation has an empty picture (${i.width} x ${i.height})`,
        4: (i) => `the picture is too large for the browser (${i.width} × ${i.height})`,
        5: () => 'not enough memory for this file',
    };

    function closeCurrent() {
        pause();
        state.token += 1;
        state.anim = null;
        state.bytes = null;
        state.reopening = null;
        state.frame = -1;
        state.wanted = -1;
        state.cache.clear();
        state.cacheBytes = 0;
        state.inflight.clear();
        state.failed.clear();
        state.timeline = [];
    }

    async function openBytes(name, buffer) {
        closeCurrent();
        const token = state.token;
        ui.player.hidden = true;
        setPageState('loading');
        say(`Opening ${name}…`);
        if (buffer.byteLength > MAX_FILE_BYTES) {
            setPageState('error');
            say(`${name}: the file is too large (${formatBytes(buffer.byteLength)}; at most 512 MB)`, true);
            return;
        }
        let a;
        try {
            await decoder.ready;
            a = await decoder.request({type: 'open', bytes: buffer.slice(0)});
        } catch (error) {
            if (token !== state.token) return;
            setPageState('error');
            say(`${name}: ${error.message}`, true);
            return;
        }
        if (token !== state.token) return;
        if (a.answer !== 1) {
            setPageState('error');
            const why = OPEN_FAILURES[a.answer] || (() => 'cannot be opened');
            say(`${name}: ${why(a.info || {}, a.why)}`, true);
            return;
        }
        const info = a.info;
        state.bytes = buffer;
        state.openGeneration = decoder.generation;
        state.anim = {
            name, fileSize: buffer.byteLength, info, facts: a.facts,
            width: info.width, height: info.height, frames: info.frames,
            delays: a.delays,
            durationMs: a.delays.reduce((sum, d) => sum + d, 0),
            timeline: makeTimeline(a.delays),
        };
        ui.canvas.width = info.width;
        ui.canvas.height = info.height;
        ui.slider.max = String(info.frames - 1);
        ui.slider.value = '0';
        ui.frameLabel.textContent = `– (of ${info.frames})`;
        ui.player.hidden = false;
        showFacts(state.anim);
        applyZoom();
        // ?src=…&frame=N or #frame=N: opened at frame N, paused there.
        const asked = requestedFrame();
        const first = asked !== null && asked < info.frames ? asked : 0;
        state.wanted = first;
        const image = await getFrame(first);
        if (token !== state.token) return;
        setPageState('ready');
        if (!image) {
            frameFailed(first);
            return;
        }
        present(first, image);
        const cut = a.facts.cut_short;
        if (cut.length) say(`${name}: ${cutShortWarning(cut)}`);
        else say(`${name}: ${info.width} × ${info.height}, ${info.frames} frame${info.frames === 1 ? '' : 's'}`);
        if (first !== asked) play();
    }

    // The frame the address asks for (&frame=N in the query or #frame=N),
    // or null.
    function requestedFrame() {
        const hash = new URLSearchParams(location.hash.slice(1)).get('frame');
        const text = hash !== null ? hash : new URLSearchParams(location.search).get('frame');
        return text !== null && /^\d+$/.test(text) ? Number(text) : null;
    }

    async function openFile(file) {
        if (!file) return;
        let buffer;
        try {
            buffer = await file.arrayBuffer();
        } catch (error) {
            say(`${file.name}: cannot read the file (${error.message})`, true);
            return;
        }
        openBytes(file.name, buffer);
    }

    async function openUrl(src) {
        let url;
        try {
            url = new URL(src, location.href);
        } catch (error) {
            say(`${src}: not a valid address`, true);
            return;
        }
        const name = decodeURIComponent(url.pathname.split('/').pop() || src);
        if (url.origin !== location.origin) {
            setPageState('error');
            say(`${src}: only files from this site can be opened by address`, true);
            return;
        }
        setPageState('loading');
        say(`Loading ${name}…`);
        try {
            const response = await fetch(url);
            if (!response.ok) throw new Error(`${response.status} ${response.statusText}`);
            openBytes(name, await response.arrayBuffer());
        } catch (error) {
            setPageState('error');
            say(`${name}: cannot load (${error.message})`, true);
        }
    }

    // ---- Saving ----

    function saveFrame() {
        if (!state.anim || state.frame < 0) return;
        const base = state.anim.name.replace(/\.[^.]*$/, '') || 'frame';
        const name = `${base}-frame-${String(state.frame).padStart(4, '0')}.png`;
        ui.canvas.toBlob((blob) => {
            if (!blob) {
                say('the frame could not be turned into a PNG', true);
                return;
            }
            const link = document.createElement('a');
            link.href = URL.createObjectURL(blob);
            link.download = name;
            document.body.append(link);
            link.click();
            link.remove();
            setTimeout(() => URL.revokeObjectURL(link.href), 10000);
        }, 'image/png');
    }

    // ---- Controls ----

    ui.fileInput.addEventListener('change', () => {
        const file = ui.fileInput.files[0];
        ui.fileInput.value = '';  // so that choosing the same file again opens it again
        openFile(file);
    });
    ui.play.addEventListener('click', togglePlay);
    ui.prev.addEventListener('click', () => step(-1));
    ui.next.addEventListener('click', () => step(1));
    ui.first.addEventListener('click', () => jump(0));
    ui.last.addEventListener('click', () => jump(state.anim ? state.anim.frames - 1 : 0));
    ui.slider.addEventListener('input', () => jump(Number(ui.slider.value)));
    ui.save.addEventListener('click', saveFrame);
    for (const radio of document.querySelectorAll('input[name="zoom"]')) {
        radio.addEventListener('change', () => radio.checked && setZoom(radio.value));
    }
    window.addEventListener('resize', () => state.zoom === 'fit' && applyZoom());
    window.addEventListener('hashchange', () => {
        const frame = requestedFrame();
        if (state.anim && frame !== null) jump(frame);
    });

    // Dropping anywhere on the page opens the file.
    document.addEventListener('dragover', (event) => {
        event.preventDefault();
        document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', (event) => {
        if (event.relatedTarget === null) document.body.classList.remove('dragging');
    });
    document.addEventListener('drop', (event) => {
        event.preventDefault();
        document.body.classList.remove('dragging');
        const files = event.dataTransfer && event.dataTransfer.files;
        if (files && files.length) openFile(files[0]);
    });

    // Keys work wherever the focus is, except where the focused control has
    // a use of its own for them: on the slider the arrows and Page keys
    // move by one and by a tenth without wrapping, Home and End go to the ends;
    // buttons, links and check boxes take Space and Enter; the zoom radios
    // take the arrows.
    const SLIDER_KEYS = {
        ArrowLeft: -1, ArrowDown: -1, ArrowRight: 1, ArrowUp: 1,
        PageDown: -1, PageUp: 1, Home: 0, End: 0,
    };
    const ZOOM_KEYS = {'1': '1', '2': '2', '3': '3', '0': 'fit', f: 'fit', F: 'fit'};
    document.addEventListener('keydown', (event) => {
        if (event.ctrlKey || event.altKey || event.metaKey || !state.anim) return;
        const target = event.target;
        const tag = target.tagName;
        const type = (target.type || '').toLowerCase();
        const onSlider = target === ui.slider;
        const onRadio = tag === 'INPUT' && type === 'radio';
        const ownsSpace = tag === 'BUTTON' || tag === 'A' || tag === 'SUMMARY' ||
            (tag === 'INPUT' && type !== 'range');
        const typing = tag === 'TEXTAREA' ||
            (tag === 'INPUT' && ['text', 'search', 'number', 'url', 'email'].includes(type));
        const key = event.key;
        if (onSlider && key in SLIDER_KEYS) {
            // The slider's keys are ours: the native slider fires no input
            // event when its value stays (Home at frame 0, End at the last),
            // and a key that moves nothing must still pause.
            event.preventDefault();
            const last = state.anim.frames - 1;
            const by = SLIDER_KEYS[key];
            const pageStep = Math.max(1, Math.round(state.anim.frames / 10));
            const to = key === 'Home' ? 0 : key === 'End' ? last :
                state.wanted + (key.startsWith('Page') ? by * pageStep : by);
            jump(to);
        } else if (key === ' ' || key === 'Spacebar') {
            if (ownsSpace) return;
            event.preventDefault();
            togglePlay();
        } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
            if (onRadio) return;
            event.preventDefault();
            step(key === 'ArrowRight' ? 1 : -1);
        } else if (key === 'Home' || key === 'End') {
            event.preventDefault();
            jump(key === 'Home' ? 0 : state.anim.frames - 1);
        } else if (key in ZOOM_KEYS && !typing) {
            setZoom(ZOOM_KEYS[key]);
        } else if ((key === 'l' || key === 'L') && !typing) {
            ui.loop.checked = !ui.loop.checked;
        }
    });

    // ---- Start ----

    async function listSamples() {
        try {
            const response = await fetch('samples.json');
            if (!response.ok) return;
            const names = await response.json();
            if (!Array.isArray(names) || names.length === 0) return;
            for (const name of names) {
                const li = document.createElement('li');
                const link = document.createElement('a');
                link.href = '?src=' + encodeURIComponent('samples/' + name);
                link.textContent = name;
                li.append(link);
                ui.sampleList.append(li);
            }
            ui.samples.hidden = false;
        } catch (error) {
            // No list: the page works without it.
        }
    }

    decoder.ready.then(
        () => { ui.moduleLine.textContent = 'Decoded in this page by ' + decoder.description + '.'; },
        (error) => {
            ui.moduleLine.textContent = '';
            say('The viewer cannot run here: ' + error.message, true);
        });

    if ('serviceWorker' in navigator && location.protocol.startsWith('http')) {
        navigator.serviceWorker.register('sw.js').catch(() => {});
    }

    listSamples();
    const src = new URLSearchParams(location.search).get('src');
    if (src) openUrl(src);

    // For the browser tests and the curious: the state, read only.
    window.yafaViewer = {
        get frame() { return state.frame; },
        get playing() { return state.playing; },
        // Whether a next frame is due: never while paused, so a paused
        // animation cannot move (a tick already on its way sees the pause).
        get scheduled() { return state.timer !== 0; },
        get zoom() { return state.zoom; },
        get anim() { return state.anim && {name: state.anim.name, width: state.anim.width,
            height: state.anim.height, frames: state.anim.frames, delays: state.anim.delays.slice(),
            durationMs: state.anim.durationMs, facts: state.anim.facts}; },
        // When each frame is due from the start of a loop, and the loop's end.
        schedule: () => state.anim && {starts: state.anim.timeline.starts.slice(), end: state.anim.timeline.end},
        timeline: () => state.timeline.slice(),
        stats: () => decoder.request({type: 'stats'}),
        close: () => { closeCurrent(); return decoder.request({type: 'close'}); },
    };
})();
