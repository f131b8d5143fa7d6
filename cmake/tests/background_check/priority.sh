#!/bin/sh
# What a check started by scripts/background-check runs at: its session's nice (the kernel's
# autogroup, where there is one), its scheduling policy and its own nice.
if [ -r /proc/self/autogroup ]; then cat /proc/self/autogroup; else echo "no autogroup"; fi
exec /usr/bin/python3 -c 'import os; print("idle" if os.sched_getscheduler(0) == os.SCHED_IDLE else "not idle", os.nice(0))'
