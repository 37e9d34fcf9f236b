import QtQuick

// Ease-out: cubic-bezier(0, 0, 0.58, 1).
NumberAnimation {
    easing.type: Easing.Bezier
    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
}
