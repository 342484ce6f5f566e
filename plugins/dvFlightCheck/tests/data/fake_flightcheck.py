# Plays FlightCheck for one command file (its POSIX path is the argument):
# reads "conf.cfg" (UTF-16 with byte-order mark), writes "<base>.res" with
# carriage-return line ends and, with "SaveReport=1", "<base>.rep" beside
# the checked file, then the finished file, and quits.
# FAKE_FLIGHTCHECK_SCENARIO: "clean" (no findings), "warning", "error"
# (default), "hang" (never finishes), "quit" (quits without the finished
# file), "noresult" (writes no result file).
# FAKE_FLIGHTCHECK_DUMP: the command file's bytes are copied to this path.
# FAKE_FLIGHTCHECK_FAST: no pause before the results.
import os
import sys
import time

HD = 'Macintosh HD'


def posix(hfs):
    volume, _, rest = hfs.partition(':')
    assert volume == HD, hfs
    return '/' + '/'.join(part.replace('/', ':') for part in rest.split(':'))


raw = open(sys.argv[1], 'rb').read()
dump = os.environ.get('FAKE_FLIGHTCHECK_DUMP')
if dump:
    open(dump, 'wb').write(raw)
text = raw.decode('utf-16')
values = {}
for line in text.split('\n'):
    key, sep, value = line.partition('=')
    if sep:
        values[key] = value
scenario = os.environ.get('FAKE_FLIGHTCHECK_SCENARIO', 'error')
if scenario == 'hang':
    time.sleep(600)
    sys.exit(0)
checked = posix(values['File-1'])
folder = os.path.dirname(checked)
base = os.path.splitext(os.path.basename(checked))[0]
lines = ['File', 'Fonts']
if scenario in ('warning', 'error'):
    lines.insert(1, '! Bleed is missing  Warning')
if scenario == 'error':
    lines.append('X Font Helvetica is not embedded  Error')
if not os.environ.get('FAKE_FLIGHTCHECK_FAST'):
    time.sleep(0.3)
if scenario == 'quit':
    # Long enough to be seen running by a slow (sanitizer) build.
    time.sleep(5)
if scenario != 'noresult':
    open(os.path.join(folder, base + '.res'), 'wb').write(('\r'.join(lines) + '\r').encode('utf-8'))
if values.get('SaveReport') == '1':
    open(os.path.join(folder, base + '.rep'), 'w').write('FlightCheck report of ' + checked + '\n')
if scenario != 'quit':
    open(posix(values['Finished']), 'w').write('done')
