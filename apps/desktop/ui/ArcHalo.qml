import QtQuick
import kiv.ui

// Thirteen stroked arcs in three rings of colour and weight, turning together about the centre and
// brighter as the level rises. Each arc is fitted on its own into the whole square.
Rectangle {
    id: halo

    property real level: 0.7
    property real spin_angle: 0

    color: "transparent"

    Repeater {
        model: [
            ["#65FF35", 5, "M 223.38 33.63 Q 257.23444 38.38978 286.5348 55.99962 Q 315.83514 73.60948 335.92395 101.26917"],
            ["#2B9B25", 3, "M 364.33 165.07 Q 371.43463 198.4906 364.9171 232.0373 Q 358.3996 265.58398 339.2944 293.91864"],
            ["#65FF35", 5, "M 289.03 342.47 Q 260.0265 360.5892 226.26965 365.9333 Q 192.51279 371.27734 159.35109 363.00778"],
            ["#2B9B25", 3, "M 96.57 332.39 Q 69.63997 311.35327 53.066315 281.45563 Q 36.49266 251.55797 32.92009 217.56102"],
            ["#65FF35", 5, "M 40.22 148.09 Q 50.786076 115.57335 73.20754 89.77954 Q 95.629005 63.985725 126.34596 49.00197"],
            ["#B0FF91", 3, "M 272.5 74.43 Q 304.96896 93.173294 324.2848 125.31742 Q 343.60062 157.46155 344.91003 194.93997"],
            ["#B0FF91", 3, "M 325.57 272.5 Q 306.82672 304.96896 274.6826 324.2848 Q 242.53845 343.60062 205.06003 344.91003"],
            ["#B0FF91", 3, "M 127.5 325.57 Q 95.03104 306.82672 75.7152 274.68256 Q 56.399376 242.53842 55.089996 205.06003"],
            ["#B0FF91", 3, "M 74.43 127.5 Q 93.17328 95.03107 125.317406 75.71523 Q 157.46153 56.3994 194.93996 55.089996"],
            ["#1D7621", 2, "M 322.13 54.45 Q 363.86148 89.47296 380.69525 141.2753"],
            ["#1D7621", 2, "M 345.55 322.13 Q 310.52704 363.86148 258.72467 380.69525"],
            ["#1D7621", 2, "M 77.87 345.55 Q 36.13852 310.527 19.304749 258.7247"],
            ["#1D7621", 2, "M 54.45 77.87 Q 89.47296 36.13853 141.2753 19.304749"]
        ]

        Item {
            id: arc

            required property var modelData

            width: halo.width
            height: halo.height
            opacity: halo.level * 0.7 + 0.3

            Item {
                objectName: "arc_turn"
                width: halo.width
                height: halo.height
                // The angle only grows; the toolkit's transforms hold single-precision angles.
                rotation: halo.spin_angle % 360

                VectorPath {
                    width: halo.width
                    height: halo.height
                    stroke: arc.modelData[0]
                    stroke_width: arc.modelData[1]
                    commands: arc.modelData[2]
                }
            }
        }
    }
}
