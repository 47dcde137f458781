"""python -m brelk NAME: what the brelk command does, for those who have the
module alone (pip, Windows): the same line on standard output, written once,
and the same exit status. No console script is installed: a `brelk` on PATH
is always the command itself."""

import signal
import sys

from . import _brelk, _command

if __name__ == "__main__":
    # Ctrl+C and the other ending signals end the run as they end the
    # command: by the signal, no temporary picture left.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    _brelk.end_on_signals()
    sys.exit(_command(sys.argv[1:]))
