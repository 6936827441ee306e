#!/usr/bin/python3
"""Reads one message (bytes as sent or received) on stdin with Python's email package and prints
what a mail program would show, as one JSON object:
  {"content_type", "defects": [...], "subject", "body" (the text/plain body, decoded),
   "attachments": [{"filename", "content_type", "charset", "transfer_encoding", "data" (the
   decoded bytes as UTF-8 text)}]}
Used by the notify tests to check composed messages with a parser that is not ours.
"""
import email
import email.policy
import json
import sys


def main():
    message = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.default)
    defects = [type(d).__name__ for d in message.defects]
    for part in message.walk():
        defects += [type(d).__name__ for d in part.defects]
    body = message.get_body(preferencelist=("plain",))
    attachments = []
    for part in message.iter_attachments():
        attachments.append({
            "filename": part.get_filename(),
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "transfer_encoding": part.get("Content-Transfer-Encoding", ""),
            "data": part.get_payload(decode=True).decode("utf-8"),
        })
    json.dump({"content_type": message.get_content_type(), "defects": defects,
               "subject": str(message["Subject"]),
               "body": body.get_content() if body is not None else None,
               "attachments": attachments}, sys.stdout)


if __name__ == "__main__":
    main()
