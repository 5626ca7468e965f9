"""Demo stand-in of the submit dialog: a real package would talk to the Kestrelgrid client."""


def open_dialog():
    print("Tolvenar: this demo package only shows where the plug-in lands.")
