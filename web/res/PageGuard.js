// Runs first in every frame of a map page. The maps have no use for WebRTC or WebTransport,
// whose connections pass by the request guard to any host and port a page's script names: their
// constructors go from this window and from every window a script here can reach, before the
// script can take one. A new frame's window exists before any script of its own runs, so each way to one (the
// frame elements, window[i], window.open, the parser) cleans it first. Only functions taken
// here are called: the page may replace any global after this runs.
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
        // What the parser writes takes effect before the write returns.
        var scan = function () { frames(w); };
        var afterWrite = function (name) {
            var d = docProto && getDescriptor(docProto, name);
            if (!d || typeof d.value !== "function")
                return;
            var original = d.value;
            d.value = function () {
                try { return apply(original, this, arguments); } finally { scan(); }
            };
            defineProperty(docProto, name, d);
        };
        afterWrite("write");
        afterWrite("writeln");
        // Frames inserted by a script (the insertion events come before the insertion returns)
        // and by the parser (the observer runs before the parser's next script).
        var watch = function (target) {
            target.addEventListener("DOMNodeInserted", scan, true);
            target.addEventListener("load", scan, true);
        };
        watch(w);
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
