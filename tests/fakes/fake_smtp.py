"""A scripted SMTP server for the alarm mail sender's tests: the standard library only.

Written from RFC 5321 (replies, dot-stuffing, line limits), RFC 3207 (STARTTLS), RFC 4954 and
the AUTH LOGIN exchange (one Base64 line per answer), RFC 2045/2047 (MIME, encoded words),
independently of the client, so that the two check each other. It binds 127.0.0.1 with port 0.

A scenario (FakeSmtpServer.configure) says how the server behaves:
  greeting        the greeting line (default "220 fake.smtp.test ESMTP")
  capabilities    EHLO keywords besides the host line; STARTTLS is offered only while the
                  session is not encrypted and a certificate is given, "AUTH ..." only inside
                  TLS unless auth_without_tls is true (default ["8BITMIME", "AUTH LOGIN"])
  auth_without_tls  offer AUTH on a plain connection too
  cert, key       PEM files of the server's certificate for STARTTLS (none: no STARTTLS)
  users           {name: password} that AUTH LOGIN accepts
  user_prompt, password_prompt   the decoded texts of the two AUTH LOGIN prompts
  refuse          {STEP: reply}: the reply given instead of the normal one at that step;
                  steps are GREETING, HELO, EHLO, STARTTLS, AUTH, USER, PASS, MAIL, RCPT,
                  DATA, END (after the message), RSET
  stall           a step at which the server says nothing more (the connection stays open
                  until the client leaves)
  split_ehlo      the EHLO reply goes out in pieces, a line cut in two, with pauses

Connections are counted as they are accepted. Each connection becomes a session record: the
commands received (AUTH answers shown as "<user>"/"<password>"), the decoded credentials,
whether TLS was on at AUTH, whether every AUTH answer was one line, the messages (whether TLS
was on, bytes after un-stuffing, the longest raw line, raw lines that began with a dot) and
whether the client sent QUIT. Messages are parsed with the email package: headers decoded,
parts with type, charset, transfer encoding and text, and from each HTML part its visible
text, its tags and its table rows of links.
"""

import base64
import binascii
import email
import email.policy
import html.parser
import socket
import socketserver
import ssl
import threading
import time

STEPS = ("GREETING", "HELO", "EHLO", "STARTTLS", "AUTH", "USER", "PASS", "MAIL", "RCPT", "DATA", "END", "RSET")


class _Ended(Exception):
    """The session ends (a stall that the client left, or a stall of an earlier scenario)."""


class _Lines:
    """Reads CR LF lines from a socket that may be replaced by its TLS form."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def readline(self, limit=4096):
        while b"\n" not in self.buf:
            if len(self.buf) > limit:
                raise ValueError("line too long")
            chunk = self.sock.recv(4096)
            if not chunk:
                return None
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line + b"\n"


class _HtmlSummary(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tags = []
        self.text = []
        self.rows = []
        self._cell = None
        self._link = None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag == "tr":
            self.rows.append([])
        elif tag == "td" and self.rows:
            self._cell = []
            self.rows[-1].append(self._cell)
        elif tag == "a":
            self._link = {"href": dict(attrs).get("href"), "text": ""}
            if self._cell is not None:
                self._cell.append(self._link)

    def handle_endtag(self, tag):
        if tag == "a":
            self._link = None
        elif tag == "tr":
            self._cell = None

    def handle_data(self, data):
        self.text.append(data)
        if self._link is not None:
            self._link["text"] += data


def summarize(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    out = {"headers": {k: str(v) for k, v in msg.items()}, "defects": [str(d) for d in msg.defects], "parts": []}
    for part in msg.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        charset = part.get_content_charset()
        entry = {
            "content_type": part.get_content_type(),
            "charset": charset,
            "cte": part.get("Content-Transfer-Encoding"),
            "mime_version": part.get("MIME-Version"),
            "defects": [str(d) for d in part.defects],
        }
        try:
            entry["text"] = payload.decode(charset or "ascii")
        except (LookupError, UnicodeDecodeError) as e:
            entry["text"] = None
            entry["decode_error"] = str(e)
        if entry["content_type"] == "text/html" and entry["text"] is not None:
            p = _HtmlSummary()
            p.feed(entry["text"])
            p.close()
            entry["visible_text"] = "".join(p.text)
            entry["tags"] = p.tags
            entry["rows"] = p.rows
        out["parts"].append(entry)
    return out


class FakeSmtpServer:
    def __init__(self):
        self.lock = threading.Condition()
        self.scenario = {}
        self.sessions = []       # ended sessions
        self.accepted = 0        # connections accepted since configure
        self.generation = 0      # bumped by configure: stalls of an earlier scenario end
        server = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                server._serve(self.request)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

            def verify_request(self, request, client_address):
                # Counted in the accepting thread, in the order the connections came.
                with server.lock:
                    server.accepted += 1
                return True

        self.tcp = Server(("127.0.0.1", 0), Handler)
        self.port = self.tcp.server_address[1]
        self.thread = threading.Thread(target=self.tcp.serve_forever, daemon=True)

    def start(self):
        self.thread.start()

    def stop(self):
        self.tcp.shutdown()
        self.tcp.server_close()

    def configure(self, scenario):
        with self.lock:
            unknown = [s for s in list(scenario.get("refuse", {})) + [scenario.get("stall")] if s and s not in STEPS]
            if unknown:
                raise ValueError("unknown steps %r" % unknown)
            self.scenario = dict(scenario)
            self.sessions = []
            self.accepted = 0
            self.generation += 1
            self.lock.notify_all()
        return {"port": self.port}

    def wait_sessions(self, count, timeout):
        end = time.monotonic() + timeout
        with self.lock:
            while len(self.sessions) < count:
                left = end - time.monotonic()
                if left <= 0:
                    break
                self.lock.wait(left)
            return list(self.sessions)

    # One connection.
    def _serve(self, sock):
        with self.lock:
            sc = dict(self.scenario)
            generation = self.generation
        session = {"commands": [], "messages": [], "tls_at_auth": None, "auth_lines_ok": True,
                   "auth_user": None, "auth_password": None, "quit": False, "stalled_at": None, "errors": []}
        conn = {"sock": sock, "lines": _Lines(sock), "tls": False}
        try:
            self._dialogue(conn, sc, session, generation)
        except _Ended:
            pass
        except (OSError, ValueError, ssl.SSLError) as e:
            session["errors"].append("%s: %s" % (type(e).__name__, e))
        finally:
            try:
                conn["sock"].close()
            except OSError:
                pass
            with self.lock:
                if generation == self.generation:
                    self.sessions.append(session)
                self.lock.notify_all()

    def _stall(self, conn, session, step, generation):
        session["stalled_at"] = step
        conn["sock"].settimeout(0.2)
        while True:
            with self.lock:
                if generation != self.generation:
                    raise _Ended()
            try:
                if not conn["sock"].recv(4096):
                    raise _Ended()
            except socket.timeout:
                continue

    def _dialogue(self, conn, sc, session, generation):
        refuse = sc.get("refuse", {})
        stall = sc.get("stall")

        def send(text):
            conn["sock"].sendall(text.encode("latin-1") + b"\r\n")

        def answer(step, normal):
            """Sends the reply of a step (a stall ends the session there)."""
            if stall == step:
                self._stall(conn, session, step, generation)
            send(refuse.get(step, normal))

        def ok(step, normal):
            answer(step, normal)
            return step not in refuse

        answer("GREETING", sc.get("greeting", "220 fake.smtp.test ESMTP"))
        users = sc.get("users", {})
        while True:
            raw = conn["lines"].readline()
            if raw is None:
                return
            line = raw.rstrip(b"\r\n").decode("latin-1")
            verb = line.split(" ", 1)[0].upper()
            session["commands"].append(line)
            if verb == "HELO":
                answer("HELO", "250 fake.smtp.test")
            elif verb == "EHLO":
                self._ehlo(conn, sc, session, generation, send)
            elif verb == "STARTTLS":
                if not sc.get("cert"):
                    send("502 5.5.1 no TLS here")
                    continue
                if not ok("STARTTLS", "220 2.0.0 go ahead"):
                    continue
                if conn["lines"].buf:
                    session["errors"].append("data pipelined after STARTTLS")
                ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                ctx.load_cert_chain(sc["cert"], sc["key"])
                conn["sock"] = ctx.wrap_socket(conn["sock"], server_side=True)
                conn["lines"] = _Lines(conn["sock"])
                conn["tls"] = True
            elif verb == "AUTH":
                self._auth(conn, sc, session, line, users, answer, ok, send)
            elif verb == "MAIL":
                answer("MAIL", "250 2.1.0 ok")
            elif verb == "RCPT":
                answer("RCPT", "250 2.1.5 ok")
            elif verb == "DATA":
                if not ok("DATA", "354 end with <CR><LF>.<CR><LF>"):
                    continue
                session["messages"].append(self._data(conn))
                answer("END", "250 2.0.0 queued")
            elif verb == "RSET":
                answer("RSET", "250 2.0.0 reset")
            elif verb == "NOOP":
                send("250 2.0.0 ok")
            elif verb == "QUIT":
                session["quit"] = True
                send("221 2.0.0 bye")
                return
            else:
                send("500 5.5.2 unknown command")

    def _ehlo(self, conn, sc, session, generation, send):
        if sc.get("stall") == "EHLO":
            self._stall(conn, session, "EHLO", generation)
        if "EHLO" in sc.get("refuse", {}):
            send(sc["refuse"]["EHLO"])
            return
        caps = ["fake.smtp.test greets you"]
        if sc.get("cert") and not conn["tls"]:
            caps.append("STARTTLS")
        for cap in sc.get("capabilities", ["8BITMIME", "AUTH LOGIN"]):
            if cap.upper().startswith("AUTH") and not conn["tls"] and not sc.get("auth_without_tls"):
                continue
            caps.append(cap)
        lines = ["250-%s" % c for c in caps[:-1]] + ["250 %s" % caps[-1]]
        text = "".join(l + "\r\n" for l in lines).encode("latin-1")
        if not sc.get("split_ehlo"):
            conn["sock"].sendall(text)
            return
        # Cut inside the first line, then after each line, with pauses that make separate reads.
        pieces = [text[:5], text[5:len(lines[0]) + 2]]
        pos = len(lines[0]) + 2
        for l in lines[1:]:
            pieces.append(text[pos:pos + len(l) + 2])
            pos += len(l) + 2
        for p in pieces:
            conn["sock"].sendall(p)
            time.sleep(0.05)

    def _auth(self, conn, sc, session, line, users, answer, ok, send):
        session["tls_at_auth"] = conn["tls"]
        if line.upper() != "AUTH LOGIN":
            send("504 5.5.4 mechanism not offered")
            return
        if not ok("AUTH", "334 " + base64.b64encode(sc.get("user_prompt", "Username:").encode()).decode()):
            return
        creds = []
        for step, placeholder in (("USER", "<user>"), ("PASS", "<password>")):
            raw = conn["lines"].readline()
            if raw is None:
                raise ValueError("closed inside AUTH")
            text = raw.rstrip(b"\r\n")
            if text == b"*":
                session["commands"].append("*")
                send("501 5.7.0 authentication cancelled")
                return
            session["commands"].append(placeholder)
            try:
                creds.append(base64.b64decode(text, validate=True).decode("utf-8"))
            except (binascii.Error, UnicodeDecodeError):
                session["auth_lines_ok"] = False
                creds.append(None)
            if step == "USER":
                session["auth_user"] = creds[0]
                if not ok("USER", "334 " + base64.b64encode(sc.get("password_prompt", "Password:").encode()).decode()):
                    return
        session["auth_password"] = creds[1]
        good = creds[0] in users and users[creds[0]] == creds[1]
        answer("PASS", "235 2.7.0 authenticated" if good else "535 5.7.8 bad credentials")

    def _data(self, conn):
        raw_lines = []
        body = bytearray()
        while True:
            raw = conn["lines"].readline(limit=100000)
            if raw is None:
                raise ValueError("closed inside DATA")
            raw_lines.append(raw)
            if raw == b".\r\n":
                break
            body += raw[1:] if raw.startswith(b".") else raw
        data = bytes(body)
        return {
            "tls": conn["tls"],
            "hex": data.hex(),
            "max_line": max(len(l) - 2 for l in raw_lines),
            "bare_lf": any(not l.endswith(b"\r\n") for l in raw_lines),
            "dot_lines": [l.rstrip(b"\r\n").decode("latin-1") for l in raw_lines[:-1] if l.startswith(b".")],
            "summary": summarize(data),
        }
