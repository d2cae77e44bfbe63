"""The reverse geocoders of the fake: a Nominatim-style "/reverse" and a Yandex-style "/1.x/"
on the HTTP server of FakeGisService, answering plain GET requests with XML.

Nominatim shape (GET /reverse?email=..&format=xml&lat=..&lon=..&zoom=18&addressdetails=1):

    <reversegeocode timestamp=".." querystring="..">
      <result place_id=".." lat=".." lon="..">display name</result>
      <addressparts><house_number>..</house_number><road>..</road>..</addressparts>
    </reversegeocode>

Yandex shape (GET /1.x/?geocode=<lon>,<lat>&lang=ru-RU):

    <ymaps xmlns="http://maps.yandex.ru/ymaps/1.x"><GeoObjectCollection>
      <metaDataProperty><GeocoderResponseMetaData><request>..</request>..</GeocoderResponseMetaData>
      </metaDataProperty>
      <featureMember><GeoObject><metaDataProperty><GeocoderMetaData><kind>house</kind>
        <text>full address</text></GeocoderMetaData></metaDataProperty>..</GeoObject></featureMember>
    </GeoObjectCollection></ymaps>

Answers are scripted with set_osm_answer / set_yandex_answer; faults with geocoder_fault
("stall" until released, "huge" of size bytes, "http" with a status, "raw" with a body,
"redirect" with a status and a location).
Every request is recorded with its query and headers (geocoder_requests).
"""

import urllib.parse
from xml.sax.saxutils import escape

OSM_PATH = "/reverse"
YANDEX_PATH = "/1.x/"
GEOCODER_FAULTS = ("stall", "huge", "http", "raw", "redirect")


def osm_reply(parts, result, lat, lon):
    """The reverse-geocoding document; parts is a list of [element name, text] or None."""
    out = ['<?xml version="1.0" encoding="UTF-8" ?>',
           '<reversegeocode timestamp="2026-12-14T10:00:00+00:00" attribution="fake" '
           'querystring="format=xml&amp;lat=%s&amp;lon=%s">' % (escape(lat), escape(lon))]
    if result is not None:
        out.append('<result place_id="4711" osm_type="way" osm_id="815" lat="%s" lon="%s" '
                   'place_rank="30">%s</result>' % (escape(lat), escape(lon), escape(result)))
    if parts is not None:
        out.append("<addressparts>")
        for name, text in parts:
            out.append("<%s>%s</%s>" % (name, escape(text), name))
        out.append("</addressparts>")
    out.append("</reversegeocode>")
    return "\n".join(out) + "\n"


def yandex_reply(texts, request):
    """The geocoder document with one feature member per text (none: found 0)."""
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           '<ymaps xmlns="http://maps.yandex.ru/ymaps/1.x" xmlns:gml="http://www.opengis.net/gml">',
           "<GeoObjectCollection>",
           "<metaDataProperty><GeocoderResponseMetaData><request>%s</request><found>%d</found>"
           "<results>10</results></GeocoderResponseMetaData></metaDataProperty>"
           % (escape(request), len(texts))]
    for text in texts:
        out.append("<featureMember><GeoObject><metaDataProperty><GeocoderMetaData>"
                   "<kind>house</kind><text>%s</text><precision>exact</precision>"
                   "</GeocoderMetaData></metaDataProperty><name>%s</name>"
                   "<Point><pos>37.6 55.7</pos></Point></GeoObject></featureMember>"
                   % (escape(text), escape(text.split(", ")[-1])))
    out.append("</GeoObjectCollection></ymaps>")
    return "\n".join(out) + "\n"


class GeocoderMixin:
    """Geocoder state and operations of FakeGisService."""

    def _reset_geocoder(self):
        self.osm_answer = {"parts": None, "result": None}
        self.yandex_texts = []
        self.geocoder_faults = []
        self.geocoder_requests = []

    def op_set_osm_answer(self, parts=None, result=None):
        """parts: [[element, text], ...] in document order, or None for no addressparts."""
        with self._lock:
            self.osm_answer = {"parts": [list(p) for p in parts] if parts is not None else None,
                               "result": result}
        return True

    def op_set_yandex_answer(self, texts=()):
        with self._lock:
            self.yandex_texts = list(texts)
        return True

    def op_geocoder_fault(self, kind, service=None, times=1, **params):
        """Queues a fault for the next request of service ("osm", "yandex" or None for either).
        stall seconds=S; huge size=BYTES; http status=N; raw body=TEXT."""
        if kind not in GEOCODER_FAULTS:
            raise ValueError("unknown geocoder fault %s" % kind)
        with self._lock:
            self.geocoder_faults.append({"kind": kind, "service": service, "times": int(times), **params})
        return True

    def op_geocoder_requests(self):
        with self._lock:
            return list(self.geocoder_requests)

    def _take_geocoder_fault(self, service):
        with self._lock:
            for f in self.geocoder_faults:
                if f["service"] in (None, service):
                    f["times"] -= 1
                    if f["times"] <= 0:
                        self.geocoder_faults.remove(f)
                    return dict(f)
        return None

    def serve_geocoder(self, handler):
        """Answers a GET on a geocoder path; False when the path is not one."""
        url = urllib.parse.urlsplit(handler.path)
        if url.path == OSM_PATH:
            service = "osm"
        elif url.path == YANDEX_PATH:
            service = "yandex"
        else:
            return False
        entry = {"service": service, "path": url.path, "query": url.query,
                 "params": urllib.parse.parse_qsl(url.query, keep_blank_values=True),
                 "user_agent": handler.headers.get("User-Agent"),
                 "pragma": handler.headers.get("Pragma"),
                 "proxy_authorization": handler.headers.get("Proxy-Authorization"),
                 "via_proxy": handler.headers.get("X-Fake-Proxy") == "1"}
        with self._lock:
            self.geocoder_requests.append(entry)
            self._lock.notify_all()
        fault = self._take_geocoder_fault(service)
        kind = fault["kind"] if fault else None
        if kind == "stall":
            self._release.wait(float(fault.get("seconds", 30)))
        if kind == "http":
            handler._send(int(fault.get("status", 500)), "failure")
            return True
        if kind == "redirect":
            handler._send(int(fault.get("status", 301)), "moved",
                          extra_headers=[("Location", fault["location"])])
            return True
        if kind == "huge":
            size = int(fault.get("size", 4 << 20))
            body = b"<reversegeocode>" + b"x" * size + b"</reversegeocode>"
        elif kind == "raw":
            body = fault.get("body", "").encode("utf-8")
        else:
            params = dict(entry["params"])
            with self._lock:
                if service == "osm":
                    body = osm_reply(self.osm_answer["parts"], self.osm_answer["result"],
                                     params.get("lat", ""), params.get("lon", "")).encode("utf-8")
                else:
                    body = yandex_reply(self.yandex_texts, params.get("geocode", "")).encode("utf-8")
        try:
            handler._send(200, body)
        except OSError:  # the client gave up (a stalled answer)
            pass
        return True
