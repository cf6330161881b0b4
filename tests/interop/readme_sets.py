"""The platform sets as a new user makes them: the preset lines of the README, run exactly as they
stand there (after its mkdir line), in a fresh folder that holds examples/logo.png, with
scripts/batch standing for the tarnwick-batch under test and HOME and XDG_DATA_HOME inside the
folder. The consumer tests beside this file read what those lines wrote."""

import os
import re
import shutil
import subprocess
import sys

SKIP = 77


def readme_lines(readme, pattern):
    """The lines of the README's shell blocks that match `pattern` (a regular expression)."""
    lines = []
    in_block = False
    with open(readme, encoding="utf-8") as text:
        for line in text:
            if line.startswith("```"):
                in_block = not in_block
                continue
            if in_block and re.match(pattern, line):
                lines.append(line.rstrip("\n"))
    return lines


def make_sets(tool, readme, logo, work, preset):
    """Runs the README's mkdir line and its `scripts/batch preset PRESET` lines in `work`; returns
    the lines run and the environment they ran in. Raises RuntimeError with the tool's output when
    a line fails."""
    tool = os.path.abspath(tool)  # the lines run in `work`
    os.makedirs(os.path.join(work, "examples"))
    os.makedirs(os.path.join(work, "scripts"))
    os.makedirs(os.path.join(work, "home"))
    shutil.copy(logo, os.path.join(work, "examples", "logo.png"))
    batch = os.path.join(work, "scripts", "batch")
    with open(batch, "w") as script:
        script.write('#!/bin/sh\nexec "%s" --quiet "$@"\n' % tool)
    os.chmod(batch, 0o755)
    env = dict(os.environ, HOME=os.path.join(work, "home"),
               XDG_DATA_HOME=os.path.join(work, "home", "data"))
    lines = readme_lines(readme, r"mkdir -p ") + readme_lines(readme,
                                                              r"scripts/batch preset %s " % preset)
    if len(lines) < 2:
        raise RuntimeError(f"{readme} has no mkdir line and scripts/batch preset {preset} line")
    for line in lines:
        run = subprocess.run(["bash", "-c", line], cwd=work, env=env, capture_output=True,
                             text=True, timeout=300)
        if run.returncode != 0:
            raise RuntimeError(f"{line}\nexit status {run.returncode}\n{run.stdout}{run.stderr}")
    return lines[1:], env


def preset_outdir(line, work, env):
    """The OUTPUT_DIR of one README preset line, with the shell's expansions made."""
    run = subprocess.run(["bash", "-c", 'set -- ' + line.split(" ", 1)[1] + '; printf %s "$4"'],
                         cwd=work, env=env, capture_output=True, text=True, check=True)
    return os.path.join(work, run.stdout)


def run_consumer_test(check, usage):
    """The exit status of one consumer test run as `TEST TOOL README LOGO`: 2 after `usage` for any
    other command line; else `check(tool, readme, logo, problems)`, which returns SKIP when its
    consumer is missing or appends what it found wrong to `problems`. Each problem is printed
    after all that `check` printed, and any of them makes the status 1."""
    if len(sys.argv) != 4:
        print(usage)
        return 2
    tool, readme, logo = sys.argv[1:4]
    problems = []
    status = check(tool, readme, logo, problems)
    if status is not None:
        return status
    for problem in problems:
        print(problem)
    return 1 if problems else 0
