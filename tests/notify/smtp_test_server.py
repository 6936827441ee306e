"""SMTP peer for the notify tests, on 127.0.0.1 only.

Usage: smtp_test_server.py MODE OUTDIR [CERT KEY]
MODE: plain | starttls | smtps | smtps-noauth (EHLO offers no AUTH) | silent
Credentials come as one JSON line on stdin ({"user": ..., "password": ...}) so they never show
in a process list; the server stops when stdin closes. Once listening it prints "PORT <n>".
Every accepted message is stored as OUTDIR/<n>.eml (bytes as received, CR LF kept) and
OUTDIR/<n>.json (envelope, decoded Subject, login used). Recipients containing "reject" are
refused with 550; a message to one containing "refuse-data" is refused after its data with 554.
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
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "reject" in address:
            return "550 5.1.1 Mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content
        if any("refuse-data" in r for r in envelope.rcpt_tos):
            return "554 5.6.0 Message content rejected"
        message = email.message_from_bytes(content, policy=email.policy.default)
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "subject": str(message["Subject"]) if message["Subject"] is not None else None,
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
        return "250 Message accepted"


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
    mode, outdir = sys.argv[1], sys.argv[2]
    creds = json.loads(sys.stdin.readline() or "{}")
    loop = asyncio.get_running_loop()
    ctx = None
    if len(sys.argv) > 4:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(sys.argv[3], sys.argv[4])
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

    # SMTP_TEST_PORT: a server that comes back where an earlier one stopped.
    port = int(os.environ.get("SMTP_TEST_PORT", "0"))
    server = await loop.create_server(factory, "127.0.0.1", port, ssl=server_ssl, reuse_address=True)
    print("PORT %d" % server.sockets[0].getsockname()[1], flush=True)

    stop = asyncio.Event()
    threading.Thread(target=lambda: (sys.stdin.read(), loop.call_soon_threadsafe(stop.set)), daemon=True).start()
    await stop.wait()
    server.close()


asyncio.run(main())
