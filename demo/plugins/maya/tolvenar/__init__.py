"""Tolvenar 2.4.0 for Maya (demo package): submits the open scene to the Kestrelgrid farm."""
VERSION = "2.4.0"
