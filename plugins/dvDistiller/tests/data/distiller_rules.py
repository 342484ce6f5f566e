# Rules of the fake AppleScript runner that play Acrobat Distiller for the
# configurator tests. "Distill sourcePath ... destinationPath ...
# adobePDFSettingsPath ..." writes the PDF (a copy of the source, so that a
# test can tell the delivered file by its bytes on any machine, with or
# without ghostscript) and Distiller's log beside it
# ("<pdf without .pdf>.log"). Lines of the source that begin with
# "%%FakeDistiller: " steer the scenario:
#   log TEXT   a line of the log (e.g. "Warning [DSC]: ...", "Error: ...")
#   no-pdf     no PDF is written
#   no-log     no log is written
#   crash      writes 300 bytes of the PDF (no end marker), then the runner
#              dies of SIGSEGV
#   exit1      writes the PDF, then the runner ends with status 1, silently
#   empty      writes an empty PDF
#   cut        writes the PDF without its last line (its end marker)
#   orphan     writes the PDF, leaving a child in a session of its own that
#              sleeps; its id goes to the folder FAKE_DISTILLER_PIDS
#              ("orphan")
#   slow       first starts a child that sleeps and sleeps itself for ten
#              minutes; their ids go to the folder FAKE_DISTILLER_PIDS
#              ("runner", "child")
# With FAKE_DISTILLER_CALLS set, each command's three paths are appended
# to that file, one per line, followed by "----".
import os
import re
import shutil
import signal
import subprocess
import sys
import time

STRING = r'"((?:[^"\\]|\\.)*)"'


def unescape(text):
    return re.sub(r'\\(.)', r'\1', text, flags=re.S)


def run(script, body, result):
    found = re.search(r'^Distill sourcePath  ' + STRING + ' destinationPath ' + STRING
                      + ' adobePDFSettingsPath ' + STRING + '$', script, re.M)
    if not found:
        return None
    source, pdf, settings = (unescape(found.group(i)) for i in (1, 2, 3))
    calls = os.environ.get('FAKE_DISTILLER_CALLS')
    if calls:
        with open(calls, 'a', encoding='utf-8') as f:
            f.write('%s\n%s\n%s\n----\n' % (source, pdf, settings))
    steps = []
    with open(source, 'rb') as f:
        for line in f.read().decode('latin-1').splitlines():
            if line.startswith('%%FakeDistiller: '):
                steps.append(line[len('%%FakeDistiller: '):])
    log = ['%%%%[ Distilling %s ]%%%%' % os.path.basename(source)]
    log += [step[4:] for step in steps if step.startswith('log ')]
    if 'slow' in steps:
        pids = os.environ.get('FAKE_DISTILLER_PIDS', '')
        child = subprocess.Popen(['sleep', '600'])
        with open(os.path.join(pids, 'child'), 'w') as f:
            f.write('%d\n' % child.pid)
        with open(os.path.join(pids, 'runner'), 'w') as f:
            f.write('%d\n' % os.getpid())
        time.sleep(600)
    if 'crash' in steps:
        with open(pdf, 'wb') as f:
            f.write(open(source, 'rb').read()[:20] + b'x' * 280)
        os.kill(os.getpid(), signal.SIGSEGV)
    if 'empty' in steps:
        open(pdf, 'wb').close()
        return ''
    if 'cut' in steps:
        with open(pdf, 'wb') as f:
            f.write(open(source, 'rb').read().replace(b'%%EOF', b''))
        return ''
    if 'orphan' in steps:
        pids = os.path.join(os.environ.get('FAKE_DISTILLER_PIDS', '/tmp'), 'orphan')
        subprocess.Popen(['sh', '-c', 'echo $$ > "$1"; exec sleep 300', 'orphan', pids],
                         start_new_session=True, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not (os.path.exists(pids) and os.path.getsize(pids) > 0):
            time.sleep(0.05)
    if 'no-pdf' not in steps:
        shutil.copyfile(source, pdf)
        log.append('%%[ Distilled to ' + os.path.basename(pdf) + ' ]%%')
    if 'no-log' not in steps:
        with open(pdf[:-len('.pdf')] + '.log', 'w', encoding='latin-1') as f:
            f.write('\n'.join(log) + '\n')
    if 'exit1' in steps:
        sys.stdout.flush()
        os._exit(1)
    return ''
