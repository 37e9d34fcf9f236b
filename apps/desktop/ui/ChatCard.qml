import QtQuick

// The KIV ASSISTANT card: the avatar, the one-line message input with its placeholder, the SEND
// button and the conversation chips. Enter and SEND submit alike: the text as typed is raised
// first, empty or blank too, and the input is cleared after the handler has returned.
CardFrame {
    id: card

    property var conversation_rows: []
    property int selected_conversation_index: -1
    property real send_button_sheen_x: -90
    readonly property bool send_button_hovered: send_button.hovered

    signal submitted(string text)
    signal conversation_chosen(int index)

    function submit() {
        const text = chat_input.text;
        card.submitted(text);
        chat_input.text = "";
    }

    title: "KIV ASSISTANT"
    subtitle: "PERSONAL AI COMPANION"

    GlowBox {
        objectName: "chat_avatar"
        x: 20
        y: 54
        width: 45
        height: 45
        radius: 23
        color: "#12310D"
        border.width: 2
        border.color: DashboardTheme.accent
        glow_color: DashboardTheme.accent
        glow_blur: 8
    }
    PlainText {
        objectName: "chat_avatar_letter"
        x: 20
        y: 54
        width: 45
        height: 45
        text: "K"
        font.pixelSize: 27
        font.weight: 900
        color: DashboardTheme.accent
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    Rectangle {
        objectName: "chat_input_frame"
        x: 79
        y: 54
        width: 167
        height: 28
        color: "#08170A"
        border.width: 1
        border.color: "#2D7824"
        radius: 7

        PlainText {
            objectName: "chat_placeholder"
            x: 8
            y: 2
            width: 151
            height: 24
            text: chat_input.text === "" ? "Message Kiv…" : ""
            font.pixelSize: 11
            color: "#4D6B4D"
            verticalAlignment: Text.AlignVCenter
        }
        TextInput {
            id: chat_input
            objectName: "chat_input"
            x: 8
            y: 2
            width: 151
            height: 24
            focus: true
            clip: true
            font.pixelSize: 11
            color: DashboardTheme.text_primary
            verticalAlignment: TextInput.AlignVCenter
            Accessible.role: Accessible.EditableText
            onAccepted: card.submit()
        }
    }
    GlowButton {
        id: send_button
        objectName: "send_button"
        x: 251
        y: 54
        width: 78
        height: 28
        label: "SEND"
        sheen_x: card.send_button_sheen_x
        onClicked: card.submit()
    }
    Repeater {
        model: card.conversation_rows

        ConversationRow {
            selected_index: card.selected_conversation_index
            onChosen: index => card.conversation_chosen(index)
        }
    }
}
