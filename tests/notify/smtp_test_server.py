"""SMTP peer for the notify tests, on 127.0.0.1 only.

Usage: smtp_test_server.py [--port N] MODE OUTDIR [CERT KEY]
MODE: plain | starttls | smtps | smtps-noauth (EHLO offers no AUTH) | silent
--port: listen on that port (a server stopped and started again keeps its address); default any.
Credentials come as one JSON line on stdin ({"user": ..., "password": ...}) so they never show
in a process list; the server stops when stdin closes. Once listening it prints "PORT <n>".
Every accepted message is stored as OUTDIR/<n>.eml (bytes as received, CR LF kept) and
OUTDIR/<n>.json (envelope, decoded Subject, Date, Message-ID, login used); numbering goes on
from the files already there. Recipients containing "reject" are refused with 550; a message to
one containing "refuse-data" is refused after its data with 554. Recipients listed in the file
OUTDIR/deferred (one per line, read at each RCPT) get 451. The first message to a recipient
containing "hold" is stored and then its reply is held back for good (the client sees no answer
to its data): a message the server has although the sender never learnt it.
"""
import asyncio
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import threading
import warnings

# The SMTPS mode needs auth_require_tls=False (implicit TLS is not seen as TLS); hush its warning.
warnings.filterwarnings("ignore", category=UserWarning)
logging.getLogger("mail.log").setLevel(logging.CRITICAL)

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = len([n for n in os.listdir(outdir) if n.endswith(".json")])
        self.held = set()

    def deferred(self):
        try:
            with open(os.path.join(self.outdir, "deferred")) as f:
                return {line.strip() for line in f if line.strip()}
        except FileNotFoundError:
            return set()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "reject" in address:
            return "550 5.1.1 Mailbox unavailable"
        if address in self.deferred():
            return "451 4.3.0 Mailbox busy, try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content
        if any("refuse-data" in r for r in envelope.rcpt_tos):
            return "554 5.6.0 Message content rejected"
        self.store(session, envelope, content)
        hold = [r for r in envelope.rcpt_tos if "hold" in r and r not in self.held]
        if hold:
            self.held.update(hold)
            await asyncio.Event().wait()
        return "250 Message accepted"

    def store(self, session, envelope, content):
        message = email.message_from_bytes(content, policy=email.policy.default)
        header = lambda name: str(message[name]) if message[name] is not None else None
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "subject": header("Subject"),
            "date": header("Date"),
            "message_id": header("Message-ID"),
            "login": session.auth_data.decode() if isinstance(session.auth_data, bytes) else None,
        }
        name = os.path.join(self.outdir, "%04d" % self.count)
        self.count += 1
        with open(name + ".eml.tmp", "wb") as f:
            f.write(content)
        with open(name + ".json.tmp", "w") as f:
            json.dump(meta, f)
        os.rename(name + ".eml.tmp", name + ".eml")
        os.rename(name + ".json.tmp", name + ".json")


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        # handled=False lets aiosmtpd send 235 or 535 itself; True would leave the client hanging.
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login if ok else None)
    return authenticate


class Silent(asyncio.Protocol):
    """Accepts a connection and never says a word."""

    def data_received(self, data):
        pass


async def main():
    args = sys.argv[1:]
    port = 0
    if args[:1] == ["--port"]:
        port = int(args[1])
        args = args[2:]
    mode, outdir = args[0], args[1]
    creds = json.loads(sys.stdin.readline() or "{}")
    loop = asyncio.get_running_loop()
    ctx = None
    if len(args) > 3:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args[2], args[3])
    handler = Handler(outdir)
    auth = make_authenticator(creds.get("user", ""), creds.get("password", ""))

    if mode == "plain":
        factory = lambda: SMTP(handler, hostname="test.invalid")
        server_ssl = None
    elif mode == "starttls":
        factory = lambda: SMTP(handler, hostname="test.invalid", tls_context=ctx, require_starttls=True,
                               auth_required=True, auth_require_tls=True, authenticator=auth)
        server_ssl = None
    elif mode == "smtps-noauth":
        # aiosmtpd does not count implicit TLS as TLS, so auth_require_tls leaves AUTH out of EHLO.
        factory = lambda: SMTP(handler, hostname="test.invalid", auth_require_tls=True, authenticator=auth)
        server_ssl = ctx
    elif mode == "smtps":
        factory = lambda: SMTP(handler, hostname="test.invalid", auth_required=True, auth_require_tls=False,
                               authenticator=auth)
        server_ssl = ctx
    elif mode == "silent":
        factory = Silent
        server_ssl = None
    else:
        raise SystemExit("unknown mode " + mode)

    server = await loop.create_server(factory, "127.0.0.1", port, ssl=server_ssl, reuse_address=True)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    stop = asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)), daemon=True).start()
    await stop.wait()
    server.close()


asyncio.run(main())
