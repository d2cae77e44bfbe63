"""Wire formats of the GIS service, as the service side sees them.

Written from the format tables (packets, archive frames, SOAP envelope), not from the client's
code, so that the fake and the client check each other. Python 3 standard library only.
"""

import base64
import hashlib
import re
import struct
import zlib

# Packet types.
GIS_PACKET_LOGIN = 0
GIS_PACKET_LOGIN_REPLY = 1
GIS_PACKET_PASSWORD = 9
GIS_PACKET_CLIENT_LOG = 17
GIS_PACKET_CLIENT_LOG_REPLY = 18
GIS_PACKET_MAP_REQUEST = 19

HEADER_SIZE = 11
LOGIN_REPLY_SIZE = 442
PASSWORD_SIZE = 62
CLIENT_LOG_FIXED = 145
CLIENT_LOG_REPLY_FIXED = 424
MAP_REQUEST_FIXED = 22      # counted in the length; only 18 bytes of it are sent

# Account command codes.
GIS_CMD_CREATE_ACCOUNT = 1
GIS_CMD_LOAD_ACCOUNT = 2
GIS_CMD_SAVE_ACCOUNT = 3
GIS_CMD_GET_ACCOUNT_VERSION = 5
GIS_CMD_LOAD_ROVER_PARAMS = 6
GIS_CMD_SAVE_ALARM_DB = 8
GIS_CMD_NEW_ALARM_ADDRESS = 10
GIS_CMD_SAVE_ALARM_ADDRESS = 11
GIS_CMD_DELETE_ALARM_ADDRESS = 12
GIS_CMD_SET_ROVER_INFO = 14
GIS_CMD_LOAD_CLIENT_INFO = 15
GIS_CMD_SET_CLIENT_INFO = 16
GIS_CMD_GET_TRACKER_INFO = 17
GIS_CMD_SEND_TRACKER_COMMAND = 18

STAMP_ESCAPE = 0x8000000A


class WireError(Exception):
    """A request that does not follow the format."""


# ---------------------------------------------------------------------------------------------
# Checksums and digests

def ones_sum(data):
    """Sum of little-endian 16-bit words; an odd last byte counts as a word with high byte 0."""
    s = 0
    n = len(data)
    for i in range(0, n - 1, 2):
        s += data[i] | (data[i + 1] << 8)
    if n & 1:
        s += data[n - 1]
    return s


def finish_checksum(s):
    s = (s & 0xFFFF) + (s >> 16)
    s = (s & 0xFFFF) + (s >> 16)
    s &= 0xFFFF
    return s if s == 0xFFFF else (~s) & 0xFFFF


def packet_checksum(parts):
    """Checksum over parts summed one by one, each from its own first byte, the checksum
    field (bytes 2..3 of the first part) taken as 0."""
    first = bytearray(parts[0])
    first[2:4] = b"\0\0"
    total = ones_sum(first)
    for p in parts[1:]:
        total += ones_sum(p)
    return finish_checksum(total)


def crc32_text(text):
    return zlib.crc32(text.encode("cp1251")) & 0xFFFFFFFF


def sign(data, key):
    return hashlib.md5(bytes(data) + bytes(key)).digest()


# ---------------------------------------------------------------------------------------------
# Archive primitives (framework archive: little-endian, length-prefixed Windows-1251 strings)

class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def remaining(self):
        return len(self.data) - self.pos

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise WireError("short data: need %d at %d of %d" % (n, self.pos, len(self.data)))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def i16(self):
        return struct.unpack("<h", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def string_bytes(self):
        n = self.u8()
        if n == 0xFF:
            n = self.u16()
            if n == 0xFFFE:
                raise WireError("UTF-16 strings are not used by the service")
            if n == 0xFFFF:
                n = self.u32()
        return self.take(n)

    def string(self):
        return self.string_bytes().decode("cp1251")


def w_string(text):
    b = text.encode("cp1251") if isinstance(text, str) else bytes(text)
    n = len(b)
    if n < 0xFF:
        return bytes([n]) + b
    if n < 0xFFFE:
        return b"\xff" + struct.pack("<H", n) + b
    return b"\xff\xff\xff" + struct.pack("<I", n) + b


def guid_text(raw16):
    d1, d2, d3 = struct.unpack("<IHH", raw16[:8])
    return "%08x-%04x-%04x-%s" % (d1, d2, d3, raw16[8:].hex())


# ---------------------------------------------------------------------------------------------
# Packets

def parse_header(data):
    if len(data) < HEADER_SIZE:
        raise WireError("packet shorter than its header")
    length, checksum, version, reserved, ptype, session = struct.unpack("<HHBBBI", data[:HEADER_SIZE])
    return {"length": length, "checksum": checksum, "version": version, "type": ptype,
            "session": session}


def make_header(length, ptype, session):
    return bytearray(struct.pack("<HHBBBI", length, 0, 2, 0, ptype, session))


def seal(packet, parts=None):
    """Stores the checksum of a whole packet (or of its parts) into bytes 2..3."""
    packet = bytearray(packet)
    cs = packet_checksum(parts if parts else [packet])
    packet[2:4] = struct.pack("<H", cs)
    return bytes(packet)


def parse_login_request(data):
    h = parse_header(data)
    if len(data) < 138:
        raise WireError("login request shorter than 138 bytes")
    kind = data[132]
    n = data[137]
    if len(data) < 138 + 8 * n:
        raise WireError("login request items cut")
    items = [struct.unpack_from("<II", data, 138 + 8 * i) for i in range(n)]
    return {"header": h, "device_kind": kind, "items": items,
            "checksum_ok": h["checksum"] == packet_checksum([data[:138 + 8 * n]]),
            "length_ok": h["length"] == 138 + 8 * n and len(data) == h["length"]}


def make_login_reply(session, statuses):
    p = make_header(LOGIN_REPLY_SIZE, GIS_PACKET_LOGIN_REPLY, session)
    p += bytes(LOGIN_REPLY_SIZE - HEADER_SIZE)
    for i, st in enumerate(statuses[:30]):
        p[412 + i] = st
    return seal(p)


def parse_password_request(data):
    if len(data) < PASSWORD_SIZE:
        raise WireError("password packet shorter than 62 bytes")
    h = parse_header(data)
    number, kind, check = struct.unpack_from("<III", data, 11)
    raw = data[27:58]
    new_pw = raw.split(b"\0", 1)[0].decode("cp1251")
    result = struct.unpack_from("<I", data, 58)[0]
    return {"header": h, "number": number, "kind": kind, "check": check, "new_password": new_pw,
            "new_password_raw": bytes(raw), "result": result,
            "checksum_ok": h["checksum"] == packet_checksum([data[:PASSWORD_SIZE]]),
            "length_ok": h["length"] == PASSWORD_SIZE and len(data) == PASSWORD_SIZE}


def make_password_reply(request, ok):
    p = bytearray(request[:PASSWORD_SIZE])
    p[58:62] = struct.pack("<I", 1 if ok else 0)
    return seal(p)


def parse_client_log(data):
    if len(data) < CLIENT_LOG_FIXED:
        raise WireError("client log shorter than 145 bytes")
    h = parse_header(data)
    guid = bytes(data[11:27])
    text = data[27:127].split(b"\0", 1)[0].decode("cp1251")
    serial = struct.unpack_from("<I", data, 128)[0]
    login_kind = data[132]
    v, p = struct.unpack_from("<hh", data, 137)
    block = struct.unpack_from("<I", data, 141)[0]
    if v < 0 or p < 0:
        raise WireError("negative counts")
    n = v + p
    if len(data) != CLIENT_LOG_FIXED + 8 * n:
        raise WireError("client log of %d bytes for %d items" % (len(data), n))
    items = [struct.unpack_from("<II", data, CLIENT_LOG_FIXED + 8 * i) for i in range(n)]
    fixed = bytes(data[:CLIENT_LOG_FIXED])
    cs = packet_checksum([fixed, bytes(data[CLIENT_LOG_FIXED:])])
    return {"header": h, "guid": guid, "client_text": text, "volume_serial": serial,
            "login_kind": login_kind, "vehicles": items[:v], "phones": items[v:],
            "block_field": block, "checksum_ok": h["checksum"] == cs,
            "length_ok": h["length"] == CLIENT_LOG_FIXED + 8 * n}


def make_client_log_reply(session, v, p, statuses, flags):
    length = CLIENT_LOG_REPLY_FIXED + 5 * len(statuses)
    out = make_header(length, GIS_PACKET_CLIENT_LOG_REPLY, session)
    out += bytes(CLIENT_LOG_REPLY_FIXED - HEADER_SIZE)
    struct.pack_into("<hh", out, 412, v, p)
    out += bytes(statuses)
    for f in flags:
        out += struct.pack("<I", f & 0xFFFFFFFF)
    return seal(out)


def parse_map_request(data):
    """The map request as sent: 18 fixed bytes and the items (the length counts 4 more)."""
    if len(data) < 18:
        raise WireError("map request shorter than 18 bytes")
    h = parse_header(data)
    rbyte = data[11]
    rword, v, p = struct.unpack_from("<Hhh", data, 12)
    if v < 0 or p < 0:
        raise WireError("negative counts")
    n = v + p
    if len(data) != 18 + 12 * n:
        raise WireError("map request of %d bytes for %d items" % (len(data), n))
    items = [struct.unpack_from("<III", data, 18 + 12 * i) for i in range(n)]
    fixed = bytes(data[:18]) + bytes(4)
    cs = packet_checksum([fixed, bytes(data[18:])])
    return {"header": h, "request_byte": rbyte, "request_word": rword, "vehicles": items[:v],
            "phones": items[v:], "checksum_ok": h["checksum"] == cs,
            "length_ok": h["length"] == MAP_REQUEST_FIXED + 12 * n}


# ---------------------------------------------------------------------------------------------
# Map data (version 7 as the service sends it)

def make_command(kind, value=0, numbers=(), texts=()):
    body = struct.pack("<IIH", 1, value & 0xFFFFFFFF, kind)
    body += struct.pack("<I", len(numbers)) + b"".join(struct.pack("<I", x & 0xFFFFFFFF) for x in numbers)
    body += struct.pack("<I", len(texts)) + b"".join(w_string(t) for t in texts)
    return struct.pack("<I", 4 + len(body)) + body


def make_map_data(entries, server_time, text="", commands=(), vehicle_count=None):
    """entries: list of (id, [(time, lat, lon, v1, v2)...], [(time, level)...]), vehicles first."""
    out = bytearray()
    out += struct.pack("<H", len(entries))
    end = 0
    all_items = []
    for ident, items, _fuel in entries:
        end += len(items)
        all_items += items
        out += struct.pack("<II", end, ident)
    out += struct.pack("<I", len(all_items))
    for t, lat, lon, v1, v2 in all_items:
        out += struct.pack("<IiiHH", t & 0xFFFFFFFF, lat, lon, v1 & 0xFFFF, v2 & 0xFFFF)
    out += struct.pack("<I", server_time & 0xFFFFFFFF)
    fend = 0
    all_fuel = []
    for _ident, _items, fuel in entries:
        fend += len(fuel)
        all_fuel += fuel
        out += struct.pack("<I", fend)
    out += struct.pack("<I", len(all_fuel))
    for t, level in all_fuel:
        out += struct.pack("<IH", t & 0xFFFFFFFF, level & 0xFFFF)
    out += w_string(text)
    out += struct.pack("<I", len(commands))
    for c in commands:
        out += c
    v = len(entries) if vehicle_count is None else vehicle_count
    out += struct.pack("<II", v, len(entries) - v)
    return bytes(out)


# ---------------------------------------------------------------------------------------------
# Account frames

def parse_account_frame(data):
    r = Reader(data)
    f = {"version": r.u32(), "command": r.u32(), "parameter": r.u32(), "account": r.string(),
         "second_text": r.string(), "check": r.u32(), "result": r.u32(), "message": r.string()}
    stamp = r.u32()
    if stamp == STAMP_ESCAPE:
        stamp = r.u32()
    f["stamp"] = stamp
    n = r.u32()
    f["blob"] = r.take(n) if n else b""
    f["identifier"] = r.take(16) if f["version"] >= 2 else bytes(16)
    f["trailing"] = r.remaining()
    return f


def make_account_frame(command=0, parameter=0, account="", second_text="", check=0, result=0,
                       message="", stamp=0, blob=b"", identifier=bytes(16), version=2,
                       escape_stamp=False):
    out = struct.pack("<III", version, command, parameter)
    out += w_string(account) + w_string(second_text)
    out += struct.pack("<II", check, result) + w_string(message)
    if escape_stamp:
        out += struct.pack("<I", STAMP_ESCAPE)
    out += struct.pack("<I", stamp & 0xFFFFFFFF)
    out += struct.pack("<I", len(blob)) + bytes(blob)
    if version >= 2:
        out += bytes(identifier)
    return out


def make_client_record(ident, flags, name, comment, message):
    return struct.pack("<II", ident, flags) + w_string(name) + w_string(comment) + w_string(message)


# State bit of a tracker record: an alarm of the tracker's button awaits confirmation.
TRACKER_STATE_ALARM_PENDING = 4
# The tracker command that confirms the reception of an alarm.
TRACKER_COMMAND_CONFIRM_ALARM = 4


def make_tracker_record(ident, password, last, first, state=0, comment="", firm=0, version=7):
    """A tracker's registration record in the layout of that record version (1 to 7): the
    fields a version lacks are left out; version 7 ends with the marker 0 (no extension)."""
    out = struct.pack("<I", ident) + w_string(password or "")
    out += struct.pack("<II", last & 0xFFFFFFFF, first & 0xFFFFFFFF) + w_string(comment)
    out += struct.pack("<IIhI", 0, 0, 10, firm)      # two parameters, minimum delay, group
    if version >= 2:
        out += struct.pack("<II", 0, 0)               # paid date, flags (no extension)
    if version >= 3:
        out += struct.pack("<I", 0) + bytes(4) + struct.pack("<I", 0)  # software, raw, date
    if version >= 4:
        out += struct.pack("<I", 0) + bytes(4) + struct.pack("<I", state)
    if version >= 7:
        out += struct.pack("<I", 0)
    return out


def parse_channel(blob):
    r = Reader(blob)
    return {"version": r.u32(), "type": r.u16(), "alarm_id": r.u32(), "address": r.string(),
            "enabled": r.u32(), "guid": r.take(16).hex()}


# ---------------------------------------------------------------------------------------------
# SOAP

SOAP_ENV = "http://schemas.xmlsoap.org/soap/envelope/"


def soap_reply(method, namespace, result_text):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" '
            'xmlns:xsd="http://www.w3.org/2001/XMLSchema"><soap:Body>'
            '<%sResponse xmlns="%s"><%sResult>%s</%sResult></%sResponse>'
            '</soap:Body></soap:Envelope>' % (SOAP_ENV, method, namespace, method, result_text,
                                               method, method))


def soap_fault(text):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="%s"><soap:Body><soap:Fault>'
            '<faultcode>soap:Server</faultcode><faultstring>%s</faultstring>'
            '</soap:Fault></soap:Body></soap:Envelope>' % (SOAP_ENV, text))


_METHOD_RE = re.compile(r"<soap:Body>\n<(\w+) xmlns=\"([^\"]*)\">\n", re.S)


def parse_soap_request(body):
    """Returns (method, namespace, {param: text}); raises WireError on a malformed envelope."""
    text = body.decode("cp1251")
    lines_ok = text.startswith('<?xml version="1.0" encoding="utf-8"?>\n')
    m = _METHOD_RE.search(text)
    if not m or not lines_ok:
        raise WireError("not a SOAP envelope of the expected form")
    method, namespace = m.group(1), m.group(2)
    end_tag = "</%s>\n</soap:Body>\n</soap:Envelope>\n" % method
    if not text.endswith(end_tag):
        raise WireError("envelope does not end with the method's end tag")
    inner = text[m.end():len(text) - len(end_tag)]
    params = {}
    for pm in re.finditer(r"<(\w+)>(.*?)</\1>\n", inner, re.S):
        params[pm.group(1)] = pm.group(2)
    return method, namespace, params


_B64_ALPHABET = re.compile(r"^[A-Za-z0-9+/]*={0,2}$")


def b64_client(text):
    """Decodes the client's Base64 (line feeds every 72 characters). Strict about the alphabet."""
    compact = text.replace("\n", "")
    if not _B64_ALPHABET.match(compact):
        raise WireError("bad Base64 character")
    return base64.b64decode(compact)


def b64_lines_ok(text, raw):
    """The client's encoder layout: a line feed after every 72 characters while at least three
    more input bytes follow, one after the last complete group, and a padded last group on a
    line of its own."""
    full = len(raw) // 3 * 3
    enc = base64.b64encode(raw[:full]).decode()
    out = ""
    for i in range(0, len(enc), 72):
        out += enc[i:i + 72]
        if i + 72 < len(enc):
            out += "\n"
    if enc:
        out += "\n"
    if full != len(raw):
        out += base64.b64encode(raw[full:]).decode() + "\n"
    return text == out
