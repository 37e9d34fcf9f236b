import QtQuick

// One vertical hairline of the backdrop grid.
Item {
    required property int index

    x: 44 * index
    y: 88
    width: 1
    height: 812
    opacity: 0.28

    Rectangle {
        width: 1
        height: 812
        color: "#0A1B0C"
    }
}
