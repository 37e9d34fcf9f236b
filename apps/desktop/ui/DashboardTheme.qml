pragma Singleton
import QtQuick

// The window's palette.
QtObject {
    readonly property color background: "#020503"
    readonly property color text_primary: "#B0FF91"
    readonly property color danger: "#FF3C50"
    readonly property color surface: "#0C0F11"
    readonly property color accent: "#5BFF27"
    readonly property color accent_dark: "#183D1D"
    readonly property color text_secondary: "#8CA58C"
    readonly property color surface_dark: "#050D07"
    readonly property color text_grey: "#8B979E"
    readonly property color text_dim: "#4C585F"
}
