"""The building-photo service of the fake: the SOAP method "GetFile2" on /PelorPhoto/Service.asmx.

Request: the envelope carries lStreetID, strAddress, nPicSizeType and lExclID (in that order);
it is parsed as real XML, so an address that is not escaped fails the request.
Reply (Base64 in GetFile2Result): little-endian int32 value 1, value 2, count 1, count 2, then
count 1 + count 2 files, each an int32 size and that many bytes. The service delivers the
photos (group 2) enciphered with the photo key: RC5-32/12/16 over the first 64 bytes (eight
blocks, then the whitening words XORed on), and every later byte XORed with a rolling byte k
that starts at its initial value and advances as k = ((k mod M) + A) mod 256.
"""

import struct
import xml.etree.ElementTree as ET

import gis_wire as w

PHOTO_PATH = "/PelorPhoto/Service.asmx"
PHOTO_METHOD = "GetFile2"
PHOTO_PARAMS = ("lStreetID", "strAddress", "nPicSizeType", "lExclID")
SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"

_MASK = 0xFFFFFFFF


def _rotl(x, n):
    n &= 31
    return ((x << n) | (x >> (32 - n))) & _MASK if n else x


class Rc5:
    """RC5 with 32-bit words, 12 rounds and a 16-byte key (Rivest's description)."""

    def __init__(self, key):
        if len(key) != 16:
            raise ValueError("the RC5 key has 16 bytes")
        L = list(struct.unpack("<4I", key))
        S = [0xB7E15163]
        for _ in range(25):
            S.append((S[-1] + 0x9E3779B9) & _MASK)
        a = b = i = j = 0
        for _ in range(78):
            a = S[i] = _rotl((S[i] + a + b) & _MASK, 3)
            b = L[j] = _rotl((L[j] + a + b) & _MASK, (a + b) & 31)
            i = (i + 1) % 26
            j = (j + 1) % 4
        self.S = S

    def encrypt_block(self, a, b):
        S = self.S
        a = (a + S[0]) & _MASK
        b = (b + S[1]) & _MASK
        for r in range(1, 13):
            a = (_rotl(a ^ b, b & 31) + S[2 * r]) & _MASK
            b = (_rotl(b ^ a, a & 31) + S[2 * r + 1]) & _MASK
        return a, b


def encipher_file(plain, key, whitening, file_key):
    """The enciphered-file form of plain (at least 64 bytes)."""
    if len(plain) < 64:
        raise ValueError("an enciphered file holds at least 64 bytes")
    rc5 = Rc5(key)
    w0, w1 = whitening
    initial, modulus, addend = file_key
    out = bytearray()
    for pos in range(0, 64, 8):
        a, b = struct.unpack_from("<II", plain, pos)
        a, b = rc5.encrypt_block(a, b)
        out += struct.pack("<II", a ^ w0, b ^ w1)
    k = initial
    for byte in plain[64:]:
        out.append(byte ^ k)
        k = ((k % modulus if modulus else k) + addend) & 0xFF
    return bytes(out)


def make_photo_reply(group1, group2, values=(0, 0)):
    body = struct.pack("<iiii", values[0], values[1], len(group1), len(group2))
    for data in list(group1) + list(group2):
        body += struct.pack("<i", len(data)) + data
    return body


def parse_photo_request(body):
    """Returns (namespace, {param: text}) of a GetFile2 envelope; raises WireError."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise w.WireError("malformed XML: %s" % e)
    if not body.startswith(b'<?xml version="1.0" encoding="utf-8"?>\n'):
        raise w.WireError("no XML declaration of UTF-8")
    if root.tag != "{%s}Envelope" % SOAP_ENV:
        raise w.WireError("root element %s" % root.tag)
    soap_body = root.find("{%s}Body" % SOAP_ENV)
    if soap_body is None or len(soap_body) != 1:
        raise w.WireError("no single element in the SOAP body")
    call = soap_body[0]
    if not call.tag.startswith("{") or not call.tag.endswith("}" + PHOTO_METHOD):
        raise w.WireError("method element %s" % call.tag)
    namespace = call.tag[1:call.tag.index("}")]
    names = [child.tag[len(namespace) + 2:] for child in call]
    if tuple(names) != PHOTO_PARAMS:
        raise w.WireError("parameters %s" % names)
    return namespace, {n: (child.text or "") for n, child in zip(names, call)}


class PhotoServiceMixin:
    """Photo state and operations of FakeGisService."""

    def _reset_photos(self):
        self.photos = {}          # street id -> {"group1": [bytes], "group2": [bytes], "values"}
        self.photo_cipher = None  # (key, (w0, w1), (initial, M, A))

    def op_set_photo_cipher(self, key_hex, whitening, file_key):
        """The photo key (16 bytes, hex), the whitening words [W0, W1] and the file rolling key
        [initial, M, A] with which the photos of group 2 are enciphered."""
        key = bytes.fromhex(key_hex)
        Rc5(key)
        with self._lock:
            self.photo_cipher = (key, tuple(int(x) for x in whitening), tuple(int(x) for x in file_key))
        return True

    def op_add_photos(self, street_id, group2_hex=(), group1_hex=(), values=(0, 0), encipher=True):
        """The reply for a street id: group 2 (the photos, enciphered unless told otherwise)
        and group 1 (sent as given). An unknown street id gets both counts 0."""
        with self._lock:
            group2 = [bytes.fromhex(h) for h in group2_hex]
            if encipher:
                if self.photo_cipher is None:
                    raise ValueError("set_photo_cipher first")
                group2 = [encipher_file(p, *self.photo_cipher) for p in group2]
            self.photos[int(street_id)] = {"group1": [bytes.fromhex(h) for h in group1_hex],
                                           "group2": group2, "values": tuple(int(v) for v in values)}
        return True

    def handle_photo(self, body, entry):
        """Checks a GetFile2 request and returns the reply's bytes; raises WireError."""
        entry["method"] = PHOTO_METHOD
        namespace, params = parse_photo_request(body)
        entry["params"] = sorted(params)
        if namespace != self.namespace:
            raise w.WireError("namespace %s" % namespace)
        if entry["soap_action"] != '"%s%s"' % (self.namespace, PHOTO_METHOD):
            raise w.WireError("SOAPAction %s" % entry["soap_action"])
        summary = {"street_id": int(params["lStreetID"]), "address": params["strAddress"],
                   "pic_size_type": int(params["nPicSizeType"]), "excl_id": int(params["lExclID"])}
        entry["summary"] = summary
        with self._lock:
            photos = self.photos.get(summary["street_id"])
            if photos is None:
                return make_photo_reply([], [])
            return make_photo_reply(photos["group1"], photos["group2"], photos["values"])


def serve_photo(handler, svc, body, entry):
    """Answers one request on the photo path (faults of method "GetFile2" apply)."""
    if handler.headers.get("Content-Type") != "text/xml; charset=utf-8":
        entry["problems"].append("content type %s" % handler.headers.get("Content-Type"))
    payload = svc.handle_photo(body, entry)
    fault = svc._take_fault(PHOTO_METHOD)
    entry["fault"] = fault["kind"] if fault else None
    svc._record(entry)
    handler._reply(svc, PHOTO_METHOD, payload, None, fault)


def _self_test():
    # Published RC5-32/12/16 vector: zero key, zero block.
    a, b = Rc5(bytes(16)).encrypt_block(0, 0)
    assert struct.pack("<II", a, b).hex() == "21a5dbee154b8f6d", struct.pack("<II", a, b).hex()


_self_test()
