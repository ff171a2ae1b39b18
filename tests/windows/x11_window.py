#!/usr/bin/env python3
"""What the Windows smoke test does to a program's X11 window from outside.

    x11_window.py colour WINDOW-ID R,G,B SECONDS
        waits until the window shows R,G,B at every pixel of a grid over it
        (every 8th pixel each way); exit status 1 with what it shows when
        SECONDS pass first
    x11_window.py close WINDOW-ID
        asks the window to close as a window manager does for its close
        button: a WM_DELETE_WINDOW message of the WM_PROTOCOLS protocol

Exit status 0 when done; otherwise one line says why."""
import ctypes
import ctypes.util
import sys
import time

ClientMessage = 33
AllPlanes = ctypes.c_ulong(-1).value
ZPixmap = 2
Step = 8


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


# The leading members of Xlib's XImage, up to the colour masks.
class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("pad", ctypes.c_char * 256)]


def fail(message):
    print(f"x11_window: {message}")
    sys.exit(1)


def xlib():
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                         ctypes.POINTER(XWindowAttributes)]
    x11.XGetImage.restype = ctypes.POINTER(XImage)
    x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                              ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    x11.XGetPixel.restype = ctypes.c_ulong
    x11.XGetPixel.argtypes = [ctypes.POINTER(XImage), ctypes.c_int, ctypes.c_int]
    x11.XDestroyImage.argtypes = [ctypes.POINTER(XImage)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    # A window that goes away between two calls is an answer, not a crash.
    x11.XSetErrorHandler(ctypes.cast(IGNORE_ERRORS, ctypes.c_void_p))
    display = x11.XOpenDisplay(None)
    if not display:
        fail("cannot open the display")
    return x11, display


IGNORE_ERRORS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


def channel(pixel, mask):
    shift = (mask & -mask).bit_length() - 1
    return ((pixel & mask) >> shift) * 255 // (mask >> shift)


# The colours on the grid and how many grid points show each.
def shown(x11, display, window):
    attributes = XWindowAttributes()
    if not x11.XGetWindowAttributes(display, window, ctypes.byref(attributes)):
        return None
    image = x11.XGetImage(display, window, 0, 0, attributes.width, attributes.height,
                          AllPlanes, ZPixmap)
    if not image:
        return None
    masks = image.contents.red_mask, image.contents.green_mask, image.contents.blue_mask
    counts = {}
    for y in range(0, attributes.height, Step):
        for x in range(0, attributes.width, Step):
            pixel = x11.XGetPixel(image, x, y)
            colour = tuple(channel(pixel, m) for m in masks)
            counts[colour] = counts.get(colour, 0) + 1
    x11.XDestroyImage(image)
    return counts


def wait_colour(window, want, seconds):
    x11, display = xlib()
    deadline = time.monotonic() + seconds
    counts = None
    while True:
        counts = shown(x11, display, window)
        if counts is not None and list(counts) == [want]:
            print(f"x11_window: window {window:#x} shows {want} at all "
                  f"{counts[want]} grid points")
            return
        if time.monotonic() > deadline:
            break
        time.sleep(0.2)
    if counts is None:
        fail(f"cannot read window {window:#x}")
    common = sorted(counts.items(), key=lambda item: -item[1])[:3]
    fail(f"window {window:#x} does not show {want} within {seconds} s; it shows " +
         ", ".join(f"{colour} at {n} grid points" for colour, n in common))


def close(window):
    x11, display = xlib()
    event = XEvent()
    event.xclient.type = ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    if not x11.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
        fail(f"cannot send the close message to window {window:#x}")
    x11.XFlush(display)


def main():
    args = sys.argv[1:]
    try:
        if len(args) == 4 and args[0] == "colour":
            want = tuple(int(v) for v in args[2].split(","))
            wait_colour(int(args[1], 0), want, float(args[3]))
            return
        if len(args) == 2 and args[0] == "close":
            close(int(args[1], 0))
            return
    except ValueError:
        pass
    fail("usage: x11_window.py colour WINDOW-ID R,G,B SECONDS | close WINDOW-ID")


main()
