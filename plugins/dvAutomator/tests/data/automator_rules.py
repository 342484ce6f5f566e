# Rules of the fake AppleScript runner that play Automator: for the script
# that opens and executes the job folder's template workflow, read the
# three paths from its "Contents/document.wflow" and run the operator's
# "workflow", which in the tests is a shell script, with the input and the
# output folder as arguments. Its standard output becomes the script's
# result (Automator's error text); a script that fails ends the run with
# its standard error, as a script error does.
# FAKE_AUTOMATOR_RECORD: a JSON record of what was found goes there.
import html
import json
import os
import signal
import re
import subprocess
import sys

STRING = r'"((?:[^"\\]|\\.)*)"'


def run(script, body, result):
    if 'tell application "Automator"' not in script:
        return None
    match = re.search(r'set fileAlias to POSIX file ' + STRING, script)
    workflow = re.sub(r'\\(.)', r'\1', match.group(1))
    document = open(os.path.join(workflow, 'Contents', 'document.wflow'), encoding='utf-8').read()

    def value(key):
        found = re.search(r'<key>' + key + r'</key>\s*<string>(.*?)</string>', document, re.S)
        return html.unescape(found.group(1))

    folder_in, user, folder_out = value('folder'), value('workflowPath'), value('destinationPath')
    record = os.environ.get('FAKE_AUTOMATOR_RECORD')
    if record:
        with open(record, 'w', encoding='utf-8') as f:
            json.dump({'workflow': workflow, 'input': folder_in, 'output': folder_out,
                       'user': user, 'inputItems': sorted(os.listdir(folder_in)),
                       'version': value('AMApplicationVersion')}, f)
    done = subprocess.run(['/bin/sh', user, folder_in, folder_out], capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr or 'The workflow failed')
        sys.exit(1)
    # The workflow may ask the runner to misbehave: "fake-crash" (it dies of
    # SIGSEGV), "fake-exit: N" (it ends with status N, saying nothing).
    for line in done.stdout.splitlines():
        if line.strip() == 'fake-crash':
            os.kill(os.getpid(), signal.SIGSEGV)
        if line.startswith('fake-exit: '):
            sys.stdout.flush()
            os._exit(int(line[len('fake-exit: '):]))
    return done.stdout.strip()
