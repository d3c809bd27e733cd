# What the editor with process id PID shows, read from its accessibility tree (AT-SPI: the texts
# and places a screen reader gets from the web view and the window's own dialogs).
#   a11y.py PID rows          the library's rows, one a line, their cells' texts TAB-separated
#                             (the check box cell left out)
#   a11y.py PID text ID       the text of the page element with that id
#   a11y.py PID centre ID     "X Y", the element's middle on the screen; fails while it is not shown
#   a11y.py PID cell TEXT     the same for the table cell that reads TEXT
#   a11y.py PID has TEXT      succeeds when some object's name or text is TEXT (blanks around it aside)
#   a11y.py PID box           the shown message box or dialog window (not the main window): its
#                             texts ("text" TAB text) and buttons ("button" TAB label), in order
#   a11y.py PID press LABEL   presses the button LABEL of that window
# Exit status 1 when the thing asked for is not there (yet), 2 for a usage error.
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

# A page held by an open alert or confirmation does not answer; a call to it gives up after two
# seconds instead of hanging the test.
Atspi.set_timeout(2000, 10000)


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 80:
        return
    yield node
    for i in range(node.get_child_count()):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def element_id(node):
    try:
        return (node.get_attributes() or {}).get('id')
    except Exception:
        return None


def text_of(node):
    try:
        return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:
        return None


def by_id(app, wanted):
    return next((n for n in walk(app) if element_id(n) == wanted), None)


def main(argv):
    if len(argv) < 3:
        return 2
    app = application(int(argv[1]))
    if app is None:
        return 1
    what = argv[2]
    if what == 'rows':
        # The list's table: the one whose header holds the check box "all" (the table body is no
        # object of its own here).
        table = by_id(app, 'all')
        while table is not None and table.get_role() != Atspi.Role.TABLE:
            table = table.get_parent()
        for row in walk(table) if table else []:
            if row.get_role() != Atspi.Role.TABLE_ROW:
                continue
            cells = [c for c in walk(row) if c.get_role() == Atspi.Role.TABLE_CELL][1:]
            if cells:
                print('\t'.join((text_of(c) or '').strip() for c in cells))
        return 0
    if what in ('text', 'centre', 'cell') and len(argv) == 4:
        if what == 'cell':
            node = next((n for n in walk(app) if n.get_role() == Atspi.Role.TABLE_CELL
                         and (text_of(n) or '').strip() == argv[3]), None)
        else:
            node = by_id(app, argv[3])
        if node is None:
            return 1
        if what == 'text':
            print(text_of(node) or node.get_name() or '')
            return 0
        box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
        if box.width <= 0 or box.height <= 0:
            return 1
        print(box.x + box.width // 2, box.y + box.height // 2)
        return 0
    if what in ('box', 'press') and len(argv) == (3 if what == 'box' else 4):
        # A message box names itself by its kind ("Question"), not by its title.
        box = next((w for w in (app.get_child_at_index(i) for i in range(app.get_child_count()))
                    if w is not None and w.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG)
                    and w.get_state_set().contains(Atspi.StateType.SHOWING)), None)
        if box is None:
            return 1
        for n in walk(box):
            role = n.get_role()
            if role == Atspi.Role.PUSH_BUTTON:
                if what == 'press' and n.get_name() == argv[3]:
                    Atspi.Action.do_action(n, 0)
                    return 0
                if what == 'box':
                    print('button\t' + n.get_name())
            elif role == Atspi.Role.LABEL and what == 'box':
                print('text\t' + (n.get_name() or text_of(n) or ''))
        return 0 if what == 'box' else 1
    if what == 'has' and len(argv) == 4:
        return 0 if any(argv[3] in ((n.get_name() or '').strip(), (text_of(n) or '').strip())
                        for n in walk(app)) else 1
    return 2


if __name__ == '__main__':
    try:
        sys.exit(main(sys.argv))
    except GLib.Error:
        sys.exit(1)  # the application went away or did not answer in time
