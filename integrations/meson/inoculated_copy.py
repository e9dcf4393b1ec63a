"""inoculated_copy.py JABSET INPUT OUTPUT [JABCHECK]: copies the linked program INPUT to OUTPUT,
inoculates the copy with JABSET, then checks it with JABCHECK --quiet (by default the jabcheck
beside JABSET); when jabset does not inoculate it, or jabcheck's status is not 0 (jabset filled
a decoy ahead of the program's area, say), OUTPUT is removed, so that no program that fails its
self-check is left looking built, and the exit status is theirs. Quiet when it succeeds. When
jabset cannot open the copy (status 2: a scanner or an indexer holds it for a moment on
Windows), it tries again for five seconds at most.

For build systems that have no step after a link, Meson among them:

    custom_target('myprog', input: linked, output: 'myprog',
                  command: [python, inoculated_copy, jabset, '@INPUT@', '@OUTPUT@', jabcheck])
"""
import os
import shutil
import stat
import subprocess
import sys
import time

WAITS = (0, 0.25, 0.5, 0.75, 1.5, 2)  # seconds before each try: six over five seconds


def beside(jabset):
    folder, name = os.path.split(jabset)
    return os.path.join(folder, name.replace("jabset", "jabcheck"))


def run(argv):
    """The completed run of argv, its output and errors together; None when it cannot start."""
    try:
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as error:
        sys.stderr.write(f"cannot run {argv[0]}: {error}\n")
        return None


def removed(output, said, why, status):
    """Shows the lines, then why and what to change; removes the copy."""
    os.remove(output)
    sys.stderr.write(said.decode("utf-8", "replace"))
    sys.stderr.write(f"{output} {why} The program was removed, so that the next build makes it"
                     " again.\n")
    return status


def main():
    if len(sys.argv) not in (4, 5):
        sys.stderr.write(__doc__)
        return 2
    jabset, linked, output = sys.argv[1:4]
    jabcheck = sys.argv[4] if len(sys.argv) == 5 else beside(jabset)
    shutil.copy2(linked, output)
    # A linked program may be read-only (Bazel's and Nix's inputs are): copy2 keeps its mode, and
    # jabset could not open the copy. The owner may write it; its other bits stay as they were.
    os.chmod(output, os.stat(output).st_mode | stat.S_IWUSR)
    for tries, wait in enumerate(WAITS, 1):
        time.sleep(wait)
        inoculated = run([jabset, output])
        if inoculated is None:
            return removed(output, b"", "was not inoculated: jabset could not be started.", 127)
        if inoculated.returncode != 2:
            break
    status = inoculated.returncode
    again = f" It could not open the file at first, and tried {tries} times." if tries > 1 else ""
    if status == 1:
        # jabcheck says why the scan sees no area, and what to change.
        checked = run([jabcheck, "--quiet", output])
        said = inoculated.stdout + (checked.stdout if checked is not None else b"")
        return removed(output, said, "was not inoculated (jabset exit status 1): jabset finds no"
                       f" area in it whose slot the file holds.{again}", status)
    if status == 2:
        return removed(output, inoculated.stdout, "was not inoculated (jabset exit status 2): it"
                       f" could not open the file, and tried {tries} times over five seconds.",
                       status)
    if status != 0:
        return removed(output, inoculated.stdout, f"was not inoculated (jabset exit status"
                       f" {status}): the slot could not be written.{again}", status)
    checked = run([jabcheck, "--quiet", output])
    if checked is None:
        return removed(output, b"", "was inoculated, but jabcheck could not be started.", 127)
    if checked.returncode != 0:
        return removed(output, checked.stdout, "was inoculated, but does not pass jabcheck (exit"
                       f" status {checked.returncode}): its line above says what to change.",
                       checked.returncode)
    return 0


if __name__ == "__main__":
    sys.exit(main())
