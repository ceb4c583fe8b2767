"""Waits with a deadline for the program tests."""
import time

DEADLINE = 60  # seconds any one wait may take


def wait_for(what, condition, proc=None, timeout=DEADLINE):
    """Returns once condition() holds. Fails naming what it waited for once timeout passes first,
    or once proc, the program that was to bring it about, has ended."""
    end = time.monotonic() + timeout
    while not condition():
        if proc is not None and proc.poll() is not None:
            raise AssertionError("the program ended (status %d) while waiting for %s"
                                 % (proc.returncode, what))
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)
