import QtQuick

// Ease-out colour change: cubic-bezier(0, 0, 0.58, 1).
ColorAnimation {
    easing.type: Easing.Bezier
    easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
}
