#!/usr/bin/python3
"""Writes the stand-in YOLOX detector models yolox_s.onnx, yolox_tiny.onnx and yolox_nano.onnx.

The stand-ins have the layout of the real detectors, so that every path of the program that opens,
rewrites and runs a model works on them unchanged:

- input "images": [B, 3, H, W] planar float, the frame's bytes (blue, green, red) as 0..255,
  padded with 114 to the right and below;
- output "output": [B, A, 85] over the anchor grids of strides 8, 16 and 32 (row by row, in that
  order), each row dx, dy, log w, log h (box centre (dx + gx) * stride, size exp(log) * stride),
  objectness and 80 class scores, already through the sigmoid; no suppression inside.

They are made of fixed filters, not learnt ones, and are fully convolutional (no shape constant
depends on H or W), so a copy whose declared input is rewritten to another size still runs.

- Ball (class 32, stride 8): a bright, compact disc. Whiteness w = clip((min(B, G, R) - 160) / 80)
  and brightness mask b = clip((min - 120) / 10) are summed over the 40 x 40 pixels (5 x 5 cells)
  around each 8 x 8 cell; the w-weighted centroid gives the centre, the area of b the width, and
  the ring of b between that window and the 56 x 56 one and the roundness (the smaller over the
  larger spread of w) reject long bright shapes such as pitch lines. The score grows with the
  whiteness of the disc, so a brighter ball scores higher. Balls up to about 32 pixels across
  (in model pixels) are found.
- Person (class 0, stride 16): a figure wearing a red or a blue shirt, found on the image averaged
  over 2 x 2 pixels, over the 80 x 80 pixels (5 x 5 cells) around each 16 x 16 cell. The shirt is
  taken to be a third of the figure's height wide and three eighths of it tall, starting an
  eighth below the top: figure height = sqrt(8 * shirt area), box centre 3/16 of the height below
  the shirt's centroid.
- Stride 32 reports nothing.

yolox_s declares 640 x 640 (8400 anchors) and carries, like the shipped detector, the three
reshape-shape initializers "857", "865", "873" and 280 batch-1 float shape annotations in its last
16 KiB, which is what the eight-tile rewrite edits. yolox_tiny declares 416 x 416 (3549 anchors;
it is also the crop model, used unchanged). yolox_nano declares symbolic sizes.

Usage: make_detector_models.py OUTPUT_DIR
"""

import math
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
EPS = 1e-3
BATCH_RUNS = 280  # batch-1 float shape annotations in the tail of the tile model


class Graph:
    def __init__(self):
        self.nodes = []
        self.weights = []
        self.count = 0

    def name(self):
        self.count += 1
        return f"t{self.count}"

    def op(self, op_type, inputs, outputs=1, **attrs):
        names = [self.name() for _ in range(outputs)]
        self.nodes.append(helper.make_node(op_type, inputs, names, **attrs))
        return names[0] if outputs == 1 else names

    def const(self, array, name=None):
        name = name or self.name()
        self.weights.append(numpy_helper.from_array(np.asarray(array), name))
        return name

    def scalar(self, value):
        return self.const(np.array(value, dtype=np.float32))

    # Element-wise helpers on tensors and float scalars.
    def mul(self, a, k):
        return self.op("Mul", [a, self.scalar(k) if isinstance(k, (int, float)) else k])

    def add(self, a, k):
        return self.op("Add", [a, self.scalar(k) if isinstance(k, (int, float)) else k])

    def sub(self, a, b):
        return self.op("Sub", [a, b])

    def div(self, a, b):
        return self.op("Div", [a, b])

    def sigmoid(self, a, scale, offset):
        """sigmoid(scale * a + offset)"""
        return self.op("Sigmoid", [self.add(self.mul(a, scale), offset)])

    def clip01(self, a):
        return self.op("Clip", [a, self.scalar(0.0), self.scalar(1.0)])

    def gate(self, t):
        """Close to 1 for a centroid inside the cell (t in 0..1, with a quarter cell of slack)."""
        low = self.sigmoid(t, 30.0, 7.5)
        high = self.sigmoid(t, -30.0, 37.5)
        return self.op("Mul", [low, high])

    def window_moments(self, planes, outputs, stride, inner, outer, pixel=1):
        """Sums over square windows of blocks around each stride x stride cell: [B, len, H/s, W/s].

        `planes` are (one-channel map, scale, offset): the summed value is scale * map + offset,
        the affine part folded into the first pass. Each map pixel stands for pixel x pixel image
        pixels. Each output is (plane index, kind): "mass" (sum over the inner window of
        inner x inner blocks), "x" / "y" (sum of value times the pixel's offset from the cell's
        top-left corner, inner window), "xx" / "yy" (the same with the squared offset) or "outer"
        (sum over the outer window). Windows are centred on the cell (odd block counts). A first
        strided pass sums each block of each plane, a second combines the blocks.
        """
        firsts = []
        for c, kind in outputs:
            firsts.append((c, "sum"))
            if kind in ("x", "y", "xx", "yy"):
                firsts.append((c, kind[0]))
            if kind in ("xx", "yy"):
                firsts.append((c, kind))
        firsts = sorted(set(firsts))
        side = stride // pixel
        # Offset of each map pixel's centre from the block's corner, in image pixels.
        ramp = pixel * np.arange(side, dtype=np.float32) + (pixel - 1) / 2.0
        block_maps = []
        for c, (plane, scale, offset) in enumerate(planes):
            kinds = [kind for pc, kind in firsts if pc == c]
            w1 = np.zeros((len(kinds), 1, side, side), dtype=np.float32)
            for k, kind in enumerate(kinds):
                if kind == "sum":
                    w1[k, 0] = 1.0
                elif kind == "x":
                    w1[k, 0] = ramp[None, :]
                elif kind == "y":
                    w1[k, 0] = ramp[:, None]
                elif kind == "xx":
                    w1[k, 0] = (ramp * ramp)[None, :]
                else:
                    w1[k, 0] = (ramp * ramp)[:, None]
            w1 *= pixel * pixel
            bias = offset * w1.reshape(len(kinds), -1).sum(axis=1)
            block_maps.append(self.op("Conv", [plane, self.const(w1 * scale), self.const(bias)],
                                      kernel_shape=[side, side], strides=[side, side]))
        blocks = (block_maps[0] if len(block_maps) == 1
                  else self.op("Concat", block_maps, axis=1))
        half_outer, half_inner = outer // 2, inner // 2
        w2 = np.zeros((len(outputs), len(firsts), outer, outer), dtype=np.float32)
        for k, (c, kind) in enumerate(outputs):
            total = firsts.index((c, "sum"))
            for di in range(-half_outer, half_outer + 1):
                for dj in range(-half_outer, half_outer + 1):
                    at = (di + half_outer, dj + half_outer)
                    if kind == "outer":
                        w2[k, total][at] = 1.0
                        continue
                    if abs(di) > half_inner or abs(dj) > half_inner:
                        continue
                    # offset = block offset d + offset inside the block
                    d = stride * (dj if kind[0] == "x" else di)
                    if kind == "mass":
                        w2[k, total][at] = 1.0
                    elif kind in ("x", "y"):
                        w2[k, firsts.index((c, kind))][at] = 1.0
                        w2[k, total][at] = d
                    else:
                        w2[k, firsts.index((c, kind))][at] = 1.0
                        w2[k, firsts.index((c, kind[0]))][at] = 2.0 * d
                        w2[k, total][at] = d * d
        return self.op("Conv", [blocks, self.const(w2)], kernel_shape=[outer, outer],
                       pads=[half_outer] * 4)

    def split(self, source, parts):
        return self.op("Split", [source], outputs=parts, axis=1)

    def classes(self, feature, logits):
        """Sigmoid class scores [B, 80, h, w] from one feature map: logit = k * feature + c."""
        k = np.zeros((80, 1, 1, 1), dtype=np.float32)
        c = np.full(80, -8.0, dtype=np.float32)
        for cls, (scale, offset) in logits.items():
            k[cls, 0, 0, 0] = scale
            c[cls] = offset
        scores = self.op("Sigmoid", [self.op("Conv", [feature, self.const(k), self.const(c)],
                                             kernel_shape=[1, 1])])
        # One map per class, as the exported detectors keep their class heads.
        return self.split(scores, 80)


def build(declared_h, declared_w, annotate):
    g = Graph()
    images = "images"

    # Few operations touch the full-size image: they dominate the cost on large inputs.

    # Ball, stride 8, on the darkest of the three channels: w = (clip(low, 160, 240) - 160) / 80,
    # b = (clip(low, 120, 130) - 120) / 10, the affine parts applied in the block sums.
    low = g.op("ReduceMin", [images], axes=[1], keepdims=1)
    white = g.op("Clip", [low, g.scalar(160.0), g.scalar(240.0)])
    bright = g.op("Clip", [low, g.scalar(120.0), g.scalar(130.0)])
    sums = g.window_moments([(white, 1.0 / 80.0, -2.0), (bright, 0.1, -12.0)],
                            [(0, "mass"), (0, "x"), (0, "y"), (0, "xx"), (0, "yy"), (1, "mass"),
                             (1, "outer")],
                            stride=8, inner=5, outer=7)
    mass, mx, my, mxx, myy, area, area_outer = g.split(sums, 7)
    mass_eps = g.add(mass, EPS)
    cx = g.div(mx, mass_eps)
    cy = g.div(my, mass_eps)
    tx = g.mul(cx, 1.0 / 8.0)
    ty = g.mul(cy, 1.0 / 8.0)
    # Roundness: the smaller over the larger of the two spreads, 1 for a disc, near 0 for a strip.
    vx = g.sub(g.div(mxx, mass_eps), g.op("Mul", [cx, cx]))
    vy = g.sub(g.div(myy, mass_eps), g.op("Mul", [cy, cy]))
    roundness = g.div(g.op("Min", [vx, vy]), g.add(g.op("Max", [vx, vy]), EPS))
    area_eps = g.add(area, EPS)
    # diameter = 2 sqrt(area / pi); log(diameter / 8)
    log_w = g.add(g.mul(g.op("Log", [area_eps]), 0.5), math.log(2.0 / math.sqrt(math.pi) / 8.0))
    # Bright area around the window beyond a twentieth of the area inside it.
    ring = g.sub(area_outer, g.mul(area, 1.05))
    objectness = g.op("Mul", [g.sigmoid(area, 1.0 / 6.0, -2.0), g.sigmoid(ring, -1.0, 4.0)])
    objectness = g.op("Mul", [objectness, g.sigmoid(roundness, 20.0, -4.0)])
    objectness = g.op("Mul", [objectness, g.op("Mul", [g.gate(tx), g.gate(ty)])])
    whiteness = g.div(mass, area_eps)
    ball_classes = g.classes(whiteness, {32: (10.0, -6.0)})
    out8 = g.op("Concat", [tx, ty, log_w, log_w, objectness] + ball_classes, axis=1)

    # People, stride 16, on the image averaged over 2 x 2 pixels: red shirts (R > 150, G < 90,
    # B < 90) and blue ones (B > 150, R < 90, G < 120), each condition a ramp over 40 levels.
    pooled = g.split(g.op("AveragePool", [images], kernel_shape=[2, 2], strides=[2, 2]), 3)
    terms = [g.clip01(g.add(g.mul(pooled[channel], sign / 40.0), -sign * level / 40.0))
             for channel, sign, level in [(2, 1, 130), (1, -1, 110), (0, -1, 110),
                                          (0, 1, 130), (2, -1, 110), (1, -1, 140)]]
    red = g.op("Mul", [g.op("Mul", [terms[0], terms[1]]), terms[2]])
    blue = g.op("Mul", [g.op("Mul", [terms[3], terms[4]]), terms[5]])
    shirt = g.op("Add", [red, blue])
    sums = g.window_moments([(shirt, 1.0, 0.0)], [(0, "mass"), (0, "x"), (0, "y")], stride=16,
                            inner=5, outer=5, pixel=2)
    cloth, sx, sy = g.split(sums, 3)
    cloth_eps = g.add(cloth, EPS)
    px = g.div(sx, cloth_eps)
    py = g.div(sy, cloth_eps)
    # The shirt edge, mixed with the grass on the averaged image, counts for little: the area
    # seen is about seven eighths of the drawn one.
    height = g.op("Sqrt", [g.mul(cloth, 8.0 * 8.0 / 7.0)])
    centre_y = g.mul(g.op("Add", [py, g.mul(height, 3.0 / 16.0)]), 1.0 / 16.0)
    log_pw = g.op("Log", [g.add(g.mul(height, 1.0 / 48.0), EPS)])
    log_ph = g.op("Log", [g.add(g.mul(height, 1.0 / 16.0), EPS)])
    tpx = g.mul(px, 1.0 / 16.0)
    tpy = g.mul(py, 1.0 / 16.0)
    person = g.op("Mul", [g.sigmoid(cloth, 0.1, -4.0), g.op("Mul", [g.gate(tpx), g.gate(tpy)])])
    people_classes = g.classes(cloth, {0: (0.1, -2.0)})
    out16 = g.op("Concat", [tpx, centre_y, log_pw, log_ph, person] + people_classes, axis=1)

    # Stride 32: nothing.
    quiet_bias = np.full(85, -10.0, dtype=np.float32)
    raw32 = g.op("Conv", [sums, g.const(np.zeros((85, 3, 2, 2), dtype=np.float32)),
                          g.const(quiet_bias)], kernel_shape=[2, 2], strides=[2, 2])
    box32, rest32 = g.op("Split", [raw32, g.const(np.array([4, 81], dtype=np.int64))], outputs=2,
                         axis=1)
    out32 = g.op("Concat", [g.op("Mul", [box32, g.scalar(0.0)]), g.op("Sigmoid", [rest32])],
                 axis=1)

    # [B, 85, h, w] -> [B, 85, h*w] per stride, joined and turned to [B, A, 85]. The three shape
    # initializers come last, so that they lie in the file's tail.
    flat = []
    for out, shape_name in [(out8, "857"), (out16, "865"), (out32, "873")]:
        shape = g.const(np.array([1, 85, -1], dtype=np.int64), name=shape_name)
        flat.append(g.op("Reshape", [out, shape]))
    g.nodes.append(helper.make_node("Transpose", [g.op("Concat", flat, axis=2)], ["output"],
                                    perm=[0, 2, 1]))

    height_dim = declared_h if declared_h else "height"
    width_dim = declared_w if declared_w else "width"
    anchors = (sum((declared_h // s) * (declared_w // s) for s in (8, 16, 32))
               if declared_h else "anchors")
    inputs = [helper.make_tensor_value_info(images, TensorProto.FLOAT,
                                            [1, 3, height_dim, width_dim])]
    outputs = [helper.make_tensor_value_info("output", TensorProto.FLOAT, [1, anchors, 85])]
    # Large weights first, the reshape shapes last.
    shapes = [w for w in g.weights if w.name in ("857", "865", "873")]
    others = sorted((w for w in g.weights if w.name not in ("857", "865", "873")),
                    key=lambda w: -len(w.raw_data))
    graph = helper.make_graph(g.nodes, "yolox", inputs, outputs, initializer=others + shapes)
    model = helper.make_model(graph, producer_name="kestrova-stand-in",
                              opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8

    if annotate:
        inferred = onnx.shape_inference.infer_shapes(model, strict_mode=True)
        batch_one = [v for v in inferred.graph.value_info
                     if v.type.tensor_type.elem_type == TensorProto.FLOAT
                     and v.type.tensor_type.shape.dim
                     and v.type.tensor_type.shape.dim[0].dim_value == 1]
        wanted = BATCH_RUNS - 2  # the input and the output carry the other two
        if len(batch_one) < wanted:
            sys.exit(f"only {len(batch_one)} batch-1 tensors to annotate, {wanted} needed")
        model.graph.value_info.extend(batch_one[-wanted:])
    onnx.checker.check_model(model, full_check=True)
    return model


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_detector_models.py OUTPUT_DIR")
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    for name, h, w, annotate in [("yolox_s", 640, 640, True), ("yolox_tiny", 416, 416, False),
                                 ("yolox_nano", None, None, False)]:
        data = build(h, w, annotate).SerializeToString()
        target = os.path.join(out_dir, name + ".onnx")
        with open(target + ".part", "wb") as f:
            f.write(data)
        os.replace(target + ".part", target)


if __name__ == "__main__":
    main()
