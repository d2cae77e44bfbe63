// Runs first in every frame of a map page. The maps have no use for WebRTC or WebTransport,
// whose connections pass by the request guard: their constructors go from this window and from
// every window a script here can reach, before the script can take one. A new frame's window
// exists before any script of its own runs, so each way to one (the frame elements, window[i],
// window.open, the parser) cleans it first. A frame sent to a javascript: address gets a new
// window whose script runs at once; what it builds reaches no host but the servers', as nothing
// of the engine does (its host rules). Only functions taken here are called: the page may
// replace any global after this runs.
(function () {
    "use strict";
    var names = ["RTCPeerConnection", "webkitRTCPeerConnection", "WebTransport"];
    var apply = Reflect.apply;
    var getDescriptor = Object.getOwnPropertyDescriptor;
    var defineProperty = Object.defineProperty;
    var getPrototypeOf = Object.getPrototypeOf;
    var cleaned = new WeakSet();
    var isCleaned = WeakSet.prototype.has;
    var markCleaned = WeakSet.prototype.add;
    var lengthOf = getDescriptor(window, "length").get;
    var viewOf = getDescriptor(Document.prototype, "defaultView").get;
    var toText = String;
    var indexOf = String.prototype.indexOf;
    var slice = String.prototype.slice;

    function frames(w) {
        var n = 0;
        try { n = apply(lengthOf, w, []); } catch (e) { return; }
        for (var i = 0; i < n; ++i) {
            var child = null;
            try { child = w[i]; } catch (e) { continue; }
            clean(child);
        }
    }

    // Wraps a method or getter of proto so that whatever window it hands out is cleaned first.
    function wrap(proto, name, bGetter, toWindow) {
        var d = proto && getDescriptor(proto, name);
        if (!d)
            return;
        var original = bGetter ? d.get : d.value;
        if (typeof original !== "function")
            return;
        var wrapped = function () {
            var result = apply(original, this, arguments);
            try { clean(toWindow(result)); } catch (e) {}
            return result;
        };
        if (bGetter)
            d.get = wrapped;
        else
            d.value = wrapped;
        defineProperty(proto, name, d);
    }

    function asWindow(v) { return v; }
    function documentWindow(doc) { return doc ? apply(viewOf, doc, []) : null; }

    function guard(w) {
        for (var i = 0; i < names.length; ++i) {
            try { delete w[names[i]]; } catch (e) {}
        }
        var frameTypes = [[w.HTMLIFrameElement, true], [w.HTMLFrameElement, false], [w.HTMLObjectElement, true],
                          [w.HTMLEmbedElement, true]];
        for (var k = 0; k < frameTypes.length; ++k) {
            var proto = frameTypes[k][0] && frameTypes[k][0].prototype;
            wrap(proto, "contentWindow", true, asWindow);
            wrap(proto, "contentDocument", true, documentWindow);
            if (frameTypes[k][1])
                wrap(proto, "getSVGDocument", false, documentWindow);
        }
        wrap(w, "open", false, asWindow);
        var docProto = w.Document && w.Document.prototype;
        wrap(docProto, "open", false, asWindow);
        // The parser runs what a write hands it before the write returns: a frame it makes and
        // a script or handler after it could meet before any scan. So the markup goes to the
        // parser one tag at a time, and the frames made so far are cleaned before the next tag
        // (the text of one write, given in pieces, parses as it would whole).
        var scan = function () { frames(w); };
        var write = docProto && getDescriptor(docProto, "write");
        if (write && typeof write.value === "function") {
            var writeWhole = write.value;
            var writeInPieces = function (doc, args, ending) {
                var text = "";
                for (var i = 0; i < args.length; ++i)
                    text += toText(args[i]);
                text += ending;
                var start = 0;
                do {
                    var next = apply(indexOf, text, ["<", start + 1]);
                    if (next < 0)
                        next = text.length;
                    try { apply(writeWhole, doc, [apply(slice, text, [start, next])]); } finally { scan(); }
                    start = next;
                } while (start < text.length);
            };
            var replace = function (name, ending) {
                var d = getDescriptor(docProto, name);
                if (!d || typeof d.value !== "function")
                    return;
                d.value = function () { writeInPieces(this, arguments, ending); };
                defineProperty(docProto, name, d);
            };
            replace("write", "");
            replace("writeln", "\n");
        }
        // Frames inserted by a script (the insertion events come before the insertion returns)
        // and by the parser (the observer runs before the parser's next script); a frame's load
        // event, which may come before either, reaches the document but not the window.
        var watch = function (target) {
            target.addEventListener("DOMNodeInserted", scan, true);
            target.addEventListener("load", scan, true);
        };
        watch(w);
        try { w.document.addEventListener("load", scan, true); } catch (e) {}
        var shadow = w.Element && getDescriptor(w.Element.prototype, "attachShadow");
        if (shadow && typeof shadow.value === "function") {
            var attach = shadow.value;
            shadow.value = function () {
                var root = apply(attach, this, arguments);
                try { watch(root); } catch (e) {}
                return root;
            };
            defineProperty(w.Element.prototype, "attachShadow", shadow);
        }
        try {
            new w.MutationObserver(scan).observe(w.document, { childList: true, subtree: true });
        } catch (e) {}
    }

    // Cleans each window of this origin once per document it shows (a frame keeps its window
    // object across loads, but each document has a global of its own, whose prototype no script
    // can replace). Another origin's window is out of reach of this one's scripts too, and its
    // own frame runs this script itself.
    function clean(w) {
        if (!w || typeof w !== "object")
            return;
        var global = null;
        try {
            void w.document;
            global = getPrototypeOf(w);
            if (!global || apply(isCleaned, cleaned, [global]))
                return;
        } catch (e) {
            return;
        }
        apply(markCleaned, cleaned, [global]);
        try { guard(w); } catch (e) {}
        frames(w);
    }

    clean(window);
})();
