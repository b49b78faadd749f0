#!/usr/bin/env python3
"""One run of the sheets-per-hour benchmark against a running service and vela-hwsim.

Logs in, uploads the picture and posts either one order of N copies (--case order) or N orders of
one copy each (--case orders; every session is prepared first, then the orders are posted back to
back). Just before the first POST it sends a control command to the simulator, whose log line
marks the start; the simulator's log (run with QT_MESSAGE_PATTERN="%{time boot} %{message}", a
monotonic clock) gives every other moment:

  plane received ... paper path 1      the printer receives the sheet's data
  paper path 1 ... paper path 10       it prints
  paper path 10 ... paper path 20      the printed sheet waits for the cutter
  paper path 20 ... paper path 0       the hand-over: fed out and cut free from the roll
  took sheet ... sheet ejected         the cutter feeds, finds the marks, cuts and ejects
  sheet ejected ... next plane         the service finishes the sheet and sends the next one

The printer is occupied from a sheet's first plane to its cut-free; the ratio sums that over the
run and divides it by the time from the mark to the last sheet's cut report. Prints one line per
sheet and a final line "result CASE SHEETS WHOLE OCCUPIED RATIO" for the calling script.
"""

import argparse
import json
import os
import re
import socket
import sys
import time
import urllib.request

LINE = re.compile(r"^\s*(\d+\.\d+) (.*)$")
MARK = "control: printer state"
TROUBLE = ("dropped", "fell out", "overprinted", "data error", "aborted", "refused")


def request(method, url, body=None, headers=None):
    req = urllib.request.Request(url, data=body, method=method, headers=headers or {})
    with urllib.request.urlopen(req, timeout=60) as answer:
        return answer.status, answer.read()


def log_in(api, login, password, key):
    body = json.dumps({"login": login, "password": password, "apiAccessKey": key}).encode()
    _, text = request("POST", api + "/account/session", body, {"Content-Type": "application/json"})
    return json.loads(text)["session"]["rovaId"]


def prepared_session(args, picture):
    rova_id = log_in(args.api, args.login, args.password, args.key)
    status, _ = request("POST", args.api + "/photos/photo.jpg", picture,
                        {"rovaId": rova_id, "Content-Type": "image/jpeg"})
    if status != 200:
        sys.exit(f"bench/sheets: the upload answered {status}")
    return rova_id


def post_order(args, rova_id, copies):
    order = [{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "photo.jpg", "cutMode": args.cut_mode,
                                                      "qty": copies}]}]
    status, _ = request("POST", args.api + "/orders", json.dumps(order).encode(),
                        {"rovaId": rova_id, "Content-Type": "application/json"})
    if status != 200:
        sys.exit(f"bench/sheets: POST /orders answered {status}")


def mark(control):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as channel:
        channel.connect(control)
        channel.sendall(b"printer state\n")
        answer = b""
        while not answer.endswith(b"OK\n"):
            chunk = channel.recv(4096)
            if not chunk:
                sys.exit("bench/sheets: the simulator closed its control socket")
            answer += chunk


def log_lines(path, offset):
    with open(path, encoding="utf-8", errors="replace") as log:
        log.seek(offset)
        for text in log:
            match = LINE.match(text)
            if match:
                yield float(match.group(1)), match.group(2)


def wait_for_sheets(path, offset, sheets, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        lines = list(log_lines(path, offset))
        trouble = [text for _, text in lines if any(word in text for word in TROUBLE)]
        if trouble:
            sys.exit("bench/sheets: the simulator reports: " + "; ".join(trouble))
        if sum(" ejected:" in text for _, text in lines) >= sheets:
            return lines
        time.sleep(0.2)
    sys.exit(f"bench/sheets: {sheets} sheets were not cut within {timeout:.0f} s")


def sheet_moments(lines):
    """The moments of each sheet in the order the printer and the cutter met them."""
    start = next(t for t, text in lines if text == MARK)
    printed = []
    cut = []
    for t, text in lines:
        if text.startswith("printer: plane ") and (not printed or "cut free" in printed[-1]):
            printed.append({"first plane": t})
        elif text.startswith("printer: paper path ") and printed:
            state = text.rsplit(" ", 1)[1]
            name = {"1": "printing", "10": "printed", "20": "feeding", "0": "cut free"}.get(state)
            if name and name not in printed[-1]:
                printed[-1][name] = t
        elif text.startswith("cutter: took sheet"):
            cut.append({"taken": t})
        elif " ejected:" in text and cut:
            cut[-1]["ejected"] = t
    return start, [dict(p, **c) for p, c in zip(printed, cut)]


def report(case, start, sheets):
    print(f"{'sheet':>5} {'data s':>7} {'print s':>8} {'waits s':>8} {'hand-over s':>12} {'cutting s':>10}"
          f" {'to next s':>10} {'occupied s':>11}")
    occupied = 0.0
    for n, sheet in enumerate(sheets):
        busy = sheet["cut free"] - sheet["first plane"]
        occupied += busy
        following = sheets[n + 1]["first plane"] - sheet["ejected"] if n + 1 < len(sheets) else None
        print(f"{n + 1:>5} {sheet['printing'] - sheet['first plane']:>7.2f} {sheet['printed'] - sheet['printing']:>8.2f}"
              f" {sheet['feeding'] - sheet['printed']:>8.2f} {sheet['cut free'] - sheet['feeding']:>12.2f}"
              f" {sheet['ejected'] - sheet['taken']:>10.2f}"
              f" {'' if following is None else f'{following:.2f}':>10} {busy:>11.2f}")
    whole = sheets[-1]["ejected"] - start
    first = sheets[0]["first plane"] - start
    print(f"POST to first plane {first:.2f} s; printer occupied {occupied:.2f} s of {whole:.2f} s"
          f" (POST to the last cut): ratio {occupied / whole:.3f}; {3600 * len(sheets) / whole:.0f} sheets/h"
          f" against the printer's {3600 * len(sheets) / occupied:.0f}")
    print(f"result {case} {len(sheets)} {whole:.3f} {occupied:.3f} {occupied / whole:.4f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--api", required=True, help="base URL of the API, up to /rova/2.3/api")
    parser.add_argument("--login", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--key", required=True, help="the client's apiAccessKey")
    parser.add_argument("--control", required=True, help="the simulator's control socket")
    parser.add_argument("--log", required=True, help="the simulator's log (its standard error)")
    parser.add_argument("--picture", required=True, help="a JPEG picture")
    parser.add_argument("--cut-mode", default="roundrect.svg")
    parser.add_argument("--case", choices=("order", "orders"), required=True)
    parser.add_argument("--sheets", type=int, default=9)
    args = parser.parse_args()

    with open(args.picture, "rb") as file:
        picture = file.read()
    if args.case == "order":
        sessions = [(prepared_session(args, picture), args.sheets)]
    else:
        sessions = [(prepared_session(args, picture), 1) for _ in range(args.sheets)]
    offset = os.path.getsize(args.log)
    mark(args.control)
    for rova_id, copies in sessions:
        post_order(args, rova_id, copies)
    lines = wait_for_sheets(args.log, offset, args.sheets, 60 + 40 * args.sheets)
    start, sheets = sheet_moments(lines)
    if len(sheets) < args.sheets:
        sys.exit(f"bench/sheets: the log shows {len(sheets)} complete sheets of {args.sheets}")
    report(args.case, start, sheets[:args.sheets])


if __name__ == "__main__":
    main()
