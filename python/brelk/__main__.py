"""python -m brelk NAME: what the brelk command does, for those who have the
module alone (pip, Windows): the same line on standard output, written once,
and the same exit status. No console script is installed: a `brelk` on PATH
is always the command itself."""

import signal
import sys

from . import _command

if __name__ == "__main__":
    # Ctrl+C ends the run as it ends the command, by the signal.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(_command(sys.argv[1:]))
