// The decoder's Web Worker: it holds the WebAssembly program (the module
// and the web host) and answers the page's requests one at a time, so that
// a slow or hostile file never blocks the page.
//
// Requests, each with an `id` that the answer repeats:
//   {type: 'hello'}                 -> {description}
//   {type: 'open', bytes}           -> {answer, info, delays, facts, why}
//   {type: 'frame', index}          -> {ok, pixels}   (RGBA bytes, transferred)
//                                      or {ok: false, why}
// `facts` has the keys of `yafa info --json` (pixels, storage, cut_short,
// ...); `why` is the reason, in the yafa command's words.
//   {type: 'stats'}                 -> {openFiles, liveBlocks}
//   {type: 'close'}                 -> {}
// A trap inside the program (which would be a fault of ours) answers
// {type: 'fatal', message}; the page then starts a fresh worker, since the
// program's state is lost.
'use strict';

importScripts('yafa_web.js');

const INFO_WORDS = 3;  // InfoRecord in webhost/viewer.cpp

const started = createYafaWeb().then((program) => {
    if (!program._YafaWebStart()) throw new Error('the module was not found in the program');
    return program;
});

function readInfo(program) {
    const at = program._YafaWebInfo() >> 2;
    const w = program.HEAP32.subarray(at, at + INFO_WORDS);
    return {width: w[0], height: w[1], frames: w[2]};
}

function handle(program, request) {
    switch (request.type) {
        case 'hello':
            return {description: program.UTF8ToString(program._YafaWebDescription())};
        case 'open': {
            const bytes = new Uint8Array(request.bytes);
            const at = program._YafaWebReserveFile(bytes.length);
            if (at === 0) return {answer: 5, info: null, delays: []};
            program.HEAPU8.set(bytes, at);
            const answer = program._YafaWebOpen();
            const info = readInfo(program);
            let delays = [];
            let facts = null;
            if (answer === 1) {
                const d = program._YafaWebDelays() >> 2;
                delays = Array.from(program.HEAP32.subarray(d, d + info.frames));
                facts = JSON.parse(program.UTF8ToString(program._YafaWebFacts()));
            }
            const why = answer === 0 ? program.UTF8ToString(program._YafaWebWhyRefused()) : '';
            return {answer, info, delays, facts, why};
        }
        case 'frame': {
            const info = readInfo(program);
            const at = program._YafaWebFrame(request.index);
            if (at === 0) return {ok: false, why: program.UTF8ToString(program._YafaWebWhyFrameFailed(request.index))};
            const pixels = program.HEAPU8.slice(at, at + info.width * info.height * 4).buffer;
            return {ok: true, pixels, transfer: [pixels]};
        }
        case 'stats':
            return {openFiles: program._YafaWebOpenFiles(), liveBlocks: program._YafaWebLiveBlocks()};
        case 'close':
            program._YafaWebClose();
            return {};
        default:
            return {type: 'fatal', message: 'unknown request ' + request.type};
    }
}

self.onmessage = async (event) => {
    const request = event.data;
    let program;
    try {
        program = await started;
    } catch (error) {
        self.postMessage({type: 'fatal', id: request.id, message: 'the decoder could not start: ' + error});
        return;
    }
    let answer;
    try {
        answer = handle(program, request);
    } catch (error) {
        answer = {type: 'fatal', message: String((error && error.message) || error)};
    }
    const transfer = answer.transfer || [];
    delete answer.transfer;
    self.postMessage(Object.assign({type: request.type, id: request.id}, answer), transfer);
};
