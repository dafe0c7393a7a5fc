#!/bin/sh
# Runs the command in a private PID namespace with its own /proc: it sees, and
# can signal, only the processes started inside. A small shell stays PID 1, so
# that the command itself gets the usual signal handling (xvfb-run, for one,
# waits for a signal that a namespace's PID 1 would never receive).
# Root makes the namespace directly; anyone else makes it inside a user namespace.
user=
[ "$(id -u)" -eq 0 ] || user="--user --map-root-user"
exec unshare $user --pid --fork --mount-proc --kill-child /bin/sh -c '"$@" & wait $!' private-pids "$@"
