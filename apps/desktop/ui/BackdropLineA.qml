import QtQuick

// One horizontal hairline of the backdrop grid.
Item {
    required property int index

    x: 0
    y: 92 + 40 * index
    width: 1440
    height: 1
    opacity: 0.34

    Rectangle {
        width: 1440
        height: 1
        color: "#0A1B0C"
    }
}
