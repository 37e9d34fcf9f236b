import QtQuick

// One conversation chip of the chat card, highlighted while its index is the selected one. A click
// reports the chip's index and changes nothing else.
Rectangle {
    id: chip

    required property int index
    required property string value
    property int selected_index: -1
    readonly property bool selected: index === selected_index

    signal chosen(int index)

    x: 79 + 49 * index
    y: 88
    width: 45
    height: 15
    radius: 4
    border.width: 1
    color: selected ? "#17371A" : "#0A1C0C"
    border.color: selected ? DashboardTheme.accent : "#24552A"

    PlainText {
        width: 45
        height: 15
        text: chip.value
        font.pixelSize: 8
        color: chip.selected ? DashboardTheme.text_primary : DashboardTheme.text_secondary
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    MouseArea {
        width: 45
        height: 15
        onClicked: chip.chosen(chip.index)
    }
}
