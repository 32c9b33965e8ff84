"""What a screen reader hears of VL-Tool, read from outside the program over
the AT-SPI bus with pyatspi (the library screen readers such as Orca use):
the terminal's name and text and a gauge of the navigation window.

Run by atspi_check.sh with the program already started; exits 0 when all
was heard, else prints what was missing and exits 1."""
import sys
import time

import pyatspi

LIMIT = 60  # seconds for each thing to appear


def walk(acc, depth=0):
    """Every accessible below acc, depth first."""
    if acc is None or depth > 40:
        return
    yield acc
    try:
        count = acc.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "VL-Tool":
            return app
    return None


def wait_for(what, find):
    deadline = time.monotonic() + LIMIT
    while time.monotonic() < deadline:
        try:
            found = find()
        except Exception:
            found = None
        if found is not None:
            return found
        time.sleep(0.2)
    print("FAIL: never found " + what, file=sys.stderr)
    dump()
    sys.exit(1)


def dump():
    app = program()
    if app is None:
        print("(VL-Tool is not on the accessibility bus)", file=sys.stderr)
        return
    for acc in walk(app):
        try:
            print("  %s [%s]" % (acc.name, acc.getRoleName()), file=sys.stderr)
        except Exception:
            pass


def find_in_program(pred):
    app = program()
    if app is None:
        return None
    for acc in walk(app):
        try:
            if pred(acc):
                return acc
        except Exception:
            continue
    return None


def text_of(acc):
    t = acc.queryText()
    return t.getText(0, t.characterCount)


def press(acc):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    action.doAction(names.index("Press") if "Press" in names else 0)


def showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


# The debug window opens first; "OSD" opens the navigation window, pressed
# as a screen reader user presses it: through the button's action.
osd = wait_for("the OSD button", lambda: find_in_program(
    lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "OSD" and showing(a)))
press(osd)

# The voltmeter: its caption is its name, its value the volts it shows once
# the navigation board's OSD data has come.
def volts():
    meter = find_in_program(lambda a: a.name == "UBat [V]" and showing(a))
    if meter is None:
        return None
    value = meter.queryValue()
    if not (value.minimumValue < value.currentValue <= value.maximumValue) or value.currentValue == 8.7:
        return None
    return meter, value.currentValue, value.minimumValue, value.maximumValue


meter, current, low, high = wait_for("the voltmeter with a value", volts)
print("gauge: %s [%s] = %s (%s..%s)" % (meter.name, meter.getRoleName(), current, low, high))
if meter.getRole() != pyatspi.ROLE_DIAL or abs(low - 8.7) > 1e-9 or abs(high - 15.5) > 1e-9:
    print("FAIL: the voltmeter is %s with the range %s..%s" % (meter.getRoleName(), low, high), file=sys.stderr)
    sys.exit(1)

# The terminal behind the debug window, heard by its name, with the text its
# screen shows: while the debug window polls, the frames the boards send
# ("#" and their letters).
terminal = wait_for("the terminal with the boards' frames", lambda: find_in_program(
    lambda a: a.getRole() == pyatspi.ROLE_TERMINAL and text_of(a).count("#") >= 3 and a))
print("terminal: %s [%s]" % (terminal.name, terminal.getRoleName()))
if terminal.name != "Terminal":
    print("FAIL: the terminal is called %r" % terminal.name, file=sys.stderr)
    sys.exit(1)
print("terminal text: " + text_of(terminal).splitlines()[0][:60])

# Back to the main window and into the debug window again, by the buttons'
# actions, while the tree is read: both windows come up and are heard.
def button(prefix):
    return lambda: find_in_program(
        lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name.startswith(prefix) and showing(a))


for trip in range(2):
    press(wait_for("the debug window's way back to the main window", button("UpGrade jednotky")))
    wait_for("the debug window closing", lambda: None if button("UpGrade jednotky")() else True)
    press(wait_for("the main window's \"Debug...\"", button("Debug...")))
    wait_for("the debug window open again", button("UpGrade jednotky"))
    walked = sum(1 for _ in walk(program()))
    print("round trip %d: %d accessibles" % (trip + 1, walked))
