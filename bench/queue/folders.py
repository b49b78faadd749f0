#!/usr/bin/env python3
"""Fills a queue directory with finished orders (and a few pending ones) as a busy kiosk leaves
them: one folder per order, named with its session id, holding its picture and its order file,
modified at times spread over the last days.

Usage: folders.py DIR FINISHED [PENDING]
Adds folders until DIR holds FINISHED ".done" folders and PENDING pending ones (default 0).
"""
import json
import os
import sys
import time
import uuid


def main():
    directory, finished = sys.argv[1], int(sys.argv[2])
    pending = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    names = os.listdir(directory)
    have_done = sum(1 for name in names if name.endswith(".done"))
    have_pending = len(names) - have_done
    now = time.time()
    order = json.dumps([{"KAV_ZoduvorAvivavoProduct:10x15ips": [{"file": "photo.jpg", "cutMode": "white"}]}])
    wanted = [(".done", finished - have_done), ("", pending - have_pending)]
    made = 0
    for suffix, count in wanted:
        for _ in range(max(count, 0)):
            folder = os.path.join(directory, str(uuid.uuid4()) + suffix)
            os.mkdir(folder)
            with open(os.path.join(folder, "order.json"), "w") as out:
                out.write(order)
            open(os.path.join(folder, "photo.jpg"), "wb").close()
            # Within the default retention of 168 hours, a few seconds apart.
            modified = now - 3600 - (have_done + have_pending + made) * 7.0
            os.utime(folder, (modified, modified))
            made += 1


if __name__ == "__main__":
    main()
