// A stand-in for the Yandex Maps API 2.1: the objects the page uses, keeping their state where
// the tests read it (ymapsStub). YMAPS_STUB_MODE (set by the fake server) decides the start:
// "ready" runs the ready callbacks at once, "hold" keeps them until ymapsStub.release(), "fail"
// reports a fault to the page's onerror function instead.
(function () {
    "use strict";
    var stub = { maps: [], setBoundsCalls: [], held: [], holdBounds: false, pending: [] };
    window.ymapsStub = stub;
    stub.release = function () {
        var cbs = stub.held;
        stub.held = [];
        cbs.forEach(function (f) { f(); });
    };
    stub.finishBounds = function () {
        var p = stub.pending;
        stub.pending = [];
        p.forEach(function (f) { f(); });
    };

    function Bag(o) { this.o = Object.assign({}, o || {}); }
    Bag.prototype.get = function (k) { return this.o[k]; };
    Bag.prototype.set = function (k, v) {
        if (typeof k === "object") Object.assign(this.o, k); else this.o[k] = v;
    };
    function Geometry(c, r) { this.c = c; this.r = r; }
    Geometry.prototype.getCoordinates = function () { return this.c; };
    Geometry.prototype.setCoordinates = function (c) { this.c = c; };
    Geometry.prototype.getRadius = function () { return this.r; };
    Geometry.prototype.setRadius = function (r) { this.r = r; };

    function GeoObject(kind, c, r, props, opts) {
        this.kind = kind;
        this.geometry = new Geometry(c, r);
        this.properties = new Bag(props);
        this.options = new Bag(opts);
    }
    function Collection(props, opts) { this.items = []; this.options = new Bag(opts); }
    Collection.prototype.add = function (o) { this.items.push(o); return this; };
    Collection.prototype.remove = function (o) {
        var i = this.items.indexOf(o);
        if (i >= 0) this.items.splice(i, 1);
        return this;
    };
    Collection.prototype.getLength = function () { return this.items.length; };

    function Map(id, state, opts) {
        this.element = id;
        this.bounds = state.bounds;
        this.controls = state.controls;
        this.options = new Bag(opts);
        this.zoom = state.zoom;
        this.geoObjects = new Collection();
        this.behaviors = { enabled: [], enable: function (b) { this.enabled.push(b); } };
        stub.maps.push(this);
    }
    Map.prototype.setZoom = function (z) { this.zoom = z; };
    Map.prototype.getBounds = function () { return this.bounds; };
    Map.prototype.setBounds = function (b, opts) {
        var self = this;
        stub.setBoundsCalls.push({ bounds: b, options: opts });
        return new Promise(function (resolve) {
            var finish = function () { self.bounds = b; resolve(); };
            if (stub.holdBounds) stub.pending.push(finish); else finish();
        });
    };

    var mode = typeof YMAPS_STUB_MODE === "string" ? YMAPS_STUB_MODE : "ready";
    if (mode === "fail") {
        var src = document.currentScript ? document.currentScript.src : "";
        var m = /[?&]onerror=([A-Za-z_$][\w$]*)/.exec(src);
        var f = m ? window[m[1]] : null;
        if (typeof f === "function") setTimeout(function () { f(new Error("Invalid API key")); }, 0);
        return;
    }
    window.ymaps = {
        ready: function (f) { if (mode === "hold") stub.held.push(f); else setTimeout(f, 0); },
        Map: Map,
        GeoObjectCollection: Collection,
        Placemark: function (c, props, opts) { GeoObject.call(this, "Placemark", c, undefined, props, opts); },
        Circle: function (cr, props, opts) { GeoObject.call(this, "Circle", cr[0], cr[1], props, opts); },
        Polyline: function (c, props, opts) { GeoObject.call(this, "Polyline", c, undefined, props, opts); }
    };
})();
