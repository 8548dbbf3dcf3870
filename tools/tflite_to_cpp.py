#!/usr/bin/env python3
"""Turns one of MediaPipe's face models (.tflite) into C++ source for the detector.

Reads the TFLite flatbuffer with the standard library only, checks that the graph is the
one the C++ inference implements, and writes a .cpp that defines the layer tables and the
weights as raw fp16 bits (dequantised once when the network object is built). The model is
told apart by its input:
  128x128  the face detector's model (face_detection_short_range.tflite): a 5x5 stride-2 stem
           convolution, blocks of 3x3 depthwise + 1x1 convolution + residual + ReLU, and four
           1x1 heads -> model_data.h;
  192x192  the face landmark model (face_landmark.tflite): a 3x3 stride-2 stem and blocks as
           above with PReLU in place of ReLU (the trunk), then two branches of such blocks and
           one 1x1 convolution + PReLU, each ending in a 3x3 VALID convolution on its last 3x3
           map: the face flag's logit, and the 468 landmarks (x, y, z) -> face_mesh_model_data.h.
           The weights that only the landmark branch uses go to a second file, LANDMARKS.cpp
           (kLandmarkWeightsFp16), so that a program checking for faces without asking for the
           landmarks links without them (three quarters of the model). The main file also
           holds what the head's roll needs: the landmark branch's stages and the rows of its
           output for the eye and mouth corners (kRollLandmarks), as int8 in blocks of
           kRollBlock with one fp16 scale each (kRollWeightsInt8, kRollScalesFp16).

    tflite_to_cpp.py MODEL.tflite OUTPUT.cpp [LANDMARKS.cpp]   (the third for the 192x192 model)
"""
import struct
import sys

# The landmarks the head's roll is measured from: the right eye's outer and inner corner, the
# left eye's inner and outer corner, the mouth's right and left corner (the mesh's numbering).
ROLL_LANDMARKS = (33, 133, 362, 263, 61, 291)
ROLL_BLOCK = 32  # weights that share one int8 scale

# TFLite enums (schema.fbs)
ADD, CONCATENATION, CONV_2D, DEPTHWISE_CONV_2D, DEQUANTIZE = 0, 2, 3, 4, 6
MAX_POOL_2D, RELU, RESHAPE, PAD, PRELU = 17, 19, 22, 34, 54
FLOAT32, FLOAT16, INT32 = 0, 1, 2
SAME, VALID = 0, 1


class ModelError(Exception):
    pass


class Table:
    """One flatbuffer table: fields looked up through its vtable."""

    def __init__(self, buf, pos):
        if pos < 0 or pos + 4 > len(buf):
            raise ModelError("table offset out of range")
        self.buf, self.pos = buf, pos
        self.vt = pos - struct.unpack_from("<i", buf, pos)[0]
        if self.vt < 0 or self.vt + 4 > len(buf):
            raise ModelError("vtable offset out of range")
        self.vtlen = struct.unpack_from("<H", buf, self.vt)[0]

    def _field(self, index):
        o = 4 + 2 * index
        if o + 2 > self.vtlen:
            return 0
        return struct.unpack_from("<H", self.buf, self.vt + o)[0]

    def scalar(self, index, fmt, default=0):
        o = self._field(index)
        return struct.unpack_from("<" + fmt, self.buf, self.pos + o)[0] if o else default

    def _ref(self, index):
        o = self._field(index)
        if not o:
            return None
        p = self.pos + o
        return p + struct.unpack_from("<I", self.buf, p)[0]

    def table(self, index):
        p = self._ref(index)
        return None if p is None else Table(self.buf, p)

    def _vector(self, index):
        p = self._ref(index)
        if p is None:
            return None, 0
        return p + 4, struct.unpack_from("<I", self.buf, p)[0]

    def tables(self, index):
        p, n = self._vector(index)
        if p is None:
            return []
        return [Table(self.buf, p + 4 * i + struct.unpack_from("<I", self.buf, p + 4 * i)[0])
                for i in range(n)]

    def ints(self, index):
        p, n = self._vector(index)
        return [] if p is None else list(struct.unpack_from("<%di" % n, self.buf, p))

    def string(self, index):
        p, n = self._vector(index)
        return None if p is None else self.buf[p:p + n].decode("utf-8")

    def blob(self, index):
        p, n = self._vector(index)
        if p is not None and p + n > len(self.buf):
            raise ModelError("buffer out of range")
        return b"" if p is None else self.buf[p:p + n]


class Graph:
    def __init__(self, data):
        if len(data) < 8 or data[4:8] != b"TFL3":
            raise ModelError("not a TFLite model")
        root = Table(data, struct.unpack_from("<I", data, 0)[0])
        codes = []
        for c in root.tables(1):
            # builtin_code (field 3) replaced the deprecated byte field 0 in newer schemas
            codes.append(max(c.scalar(0, "b"), c.scalar(3, "i")))
        self.buffers = root.tables(4)
        subgraphs = root.tables(2)
        if len(subgraphs) != 1:
            raise ModelError("expected one subgraph")
        sg = subgraphs[0]
        self.tensors = []
        for t in sg.tables(0):
            self.tensors.append({"name": t.string(3), "shape": t.ints(0), "type": t.scalar(1, "b"),
                                 "buffer": t.scalar(2, "I")})
        self.inputs, self.outputs = sg.ints(1), sg.ints(2)
        self.ops = []
        for op in sg.tables(3):
            self.ops.append({"code": codes[op.scalar(0, "I")], "in": op.ints(1), "out": op.ints(2),
                             "opts": op.table(4)})
        # DEQUANTIZE only turns fp16 constants into float ones: resolve them away.
        self.alias = {}
        for op in self.ops:
            if op["code"] == DEQUANTIZE:
                self.alias[op["out"][0]] = op["in"][0]
        self.ops = [op for op in self.ops if op["code"] != DEQUANTIZE]
        self.producer = {}
        for i, op in enumerate(self.ops):
            for t in op["out"]:
                self.producer[t] = i

    def const(self, tensor):
        tensor = self.alias.get(tensor, tensor)
        t = self.tensors[tensor]
        data = self.buffers[t["buffer"]].blob(0)
        count = 1
        for d in t["shape"]:
            count *= d
        if t["type"] == FLOAT16:
            if len(data) != 2 * count:
                raise ModelError("%s: wrong data size" % t["name"])
            return t["shape"], list(struct.unpack("<%dH" % count, data))
        if t["type"] == INT32:
            if len(data) != 4 * count:
                raise ModelError("%s: wrong data size" % t["name"])
            return t["shape"], list(struct.unpack("<%di" % count, data))
        raise ModelError("%s: unsupported constant type %d" % (t["name"], t["type"]))

    def shape(self, tensor):
        return self.tensors[tensor]["shape"]

    def consumers(self, tensor):
        return [op for op in self.ops if tensor in op["in"]]


def expect(cond, what):
    if not cond:
        raise ModelError(what)


class Writer:
    def __init__(self, graph):
        self.g = graph
        self.weights = []
        self.path = None  # when set, only ops whose output is in it count as consumers
        self.stored = {}  # (op, input) -> offset: weights that two paths share are stored once
        self.split = None  # the landmark model: where the weights of the landmark branch alone begin

    def add(self, values, key=None):
        if key is not None and key in self.stored:
            return self.stored[key]
        offset = len(self.weights)
        self.weights.extend(values)
        if key is not None:
            self.stored[key] = offset
        return offset

    def only_consumer(self, tensor, code):
        g = self.g
        cs = [op for op in g.consumers(tensor)
              if op["code"] == code and (self.path is None or op["out"][0] in self.path)]
        expect(len(cs) == 1, "graph shape near %s" % g.tensors[tensor]["name"])
        return cs[0]

    def conv(self, op, depthwise, whole=False):
        """Checks one convolution op and stores its weights; returns its table entry. SAME
        padding, or with `whole` a VALID kernel as large as its input (one output pixel)."""
        g = self.g
        o = op["opts"]
        expect(o is not None, "convolution without options")
        padding, stride_w, stride_h = o.scalar(0, "b"), o.scalar(1, "i"), o.scalar(2, "i")
        if depthwise:
            multiplier, activation = o.scalar(3, "i"), o.scalar(4, "b")
            dilation = (o.scalar(5, "i", 1), o.scalar(6, "i", 1))
            expect(multiplier == 1, "depth multiplier other than 1")
        else:
            activation = o.scalar(3, "b")
            dilation = (o.scalar(4, "i", 1), o.scalar(5, "i", 1))
        expect(activation == 0, "fused activation")
        expect(dilation == (1, 1), "dilated convolution")
        expect(stride_w == stride_h, "unequal strides")
        wshape, w = g.const(op["in"][1])
        bshape, b = g.const(op["in"][2])
        in_shape, out_shape = g.shape(op["in"][0]), g.shape(op["out"][0])
        k = wshape[1]
        expect(wshape[2] == k and k in (1, 3, 5), "unsupported kernel")
        if depthwise:
            expect(wshape[0] == 1 and wshape[3] == in_shape[3], "depthwise weight shape")
        else:
            expect(wshape[3] == in_shape[3], "convolution weight shape")
        out_c = out_shape[3]
        expect(bshape == [out_c] and (depthwise or wshape[0] == out_c), "bias shape")
        size = in_shape[1]
        expect(in_shape[2] == size, "square input")
        if whole:
            expect(padding == VALID and k == size and out_shape[1:3] == [1, 1], "whole-map VALID kernel")
            stride_w = 1
        else:
            expect(stride_w in (1, 2), "unsupported stride")
            expect(k == 1 or padding == SAME, "only SAME padding is implemented")
            expect(size % stride_w == 0 and out_shape[1] == size // stride_w
                   and out_shape[2] == size // stride_w, "spatial sizes")
        return "{%d, %d, %d, %d, %d, %d, %d}" % (size, in_shape[3], out_c, k, stride_w,
                                                 self.add(w, (id(op), 1)), self.add(b, (id(op), 2)))

    def activation(self, tensor, prelu):
        """The ReLU, or the PReLU with one slope per channel, that reads `tensor`; returns its
        output and the slopes' offset (None for ReLU)."""
        if not prelu:
            return self.only_consumer(tensor, RELU)["out"][0], None
        op = self.only_consumer(tensor, PRELU)
        shape, alpha = self.g.const(op["in"][1])
        channels = self.g.shape(tensor)[3]
        expect(shape in ([1, 1, channels], [channels]), "PReLU slopes other than one per channel")
        return op["out"][0], self.add(alpha, (id(op), 1))

    def block(self, x, prelu):
        """depthwise 3x3 -> 1x1, plus the input (2x2 max-pooled when the block strides,
        zero-padded at the end to the output channels), then the activation. Returns the
        stride, both convolutions' entries, the slopes' offset and the block's output."""
        g = self.g
        dw = self.only_consumer(x, DEPTHWISE_CONV_2D)
        expect(g.shape(dw["in"][1])[1] == 3, "depthwise kernel")
        dw_entry = self.conv(dw, True)
        pw = self.only_consumer(dw["out"][0], CONV_2D)
        expect(g.shape(pw["in"][1])[1] == 1, "pointwise kernel")
        pw_entry = self.conv(pw, False)
        stride = 2 if g.shape(dw["out"][0])[1] != g.shape(x)[1] else 1
        residual = x
        if stride == 2:
            pool = self.only_consumer(x, MAX_POOL_2D)
            o = pool["opts"]
            expect((o.scalar(1, "i"), o.scalar(2, "i"), o.scalar(3, "i"), o.scalar(4, "i"),
                    o.scalar(5, "b")) == (2, 2, 2, 2, 0), "2x2 stride-2 max-pool")
            residual = pool["out"][0]
        in_c, out_c = g.shape(x)[3], g.shape(pw["out"][0])[3]
        if out_c != in_c:
            pad = self.only_consumer(residual, PAD)
            pshape, pads = g.const(pad["in"][1])
            expect(pshape == [4, 2] and pads == [0, 0, 0, 0, 0, 0, 0, out_c - in_c],
                   "padding other than channels at the end")
            residual = pad["out"][0]
        add = [op for op in g.consumers(pw["out"][0]) if op["code"] == ADD]
        expect(len(add) == 1 and sorted(add[0]["in"]) == sorted([residual, pw["out"][0]]),
               "residual add")
        expect(add[0]["opts"] is None or add[0]["opts"].scalar(0, "b") == 0, "fused activation")
        out, alpha = self.activation(add[0]["out"][0], prelu)
        return stride, dw_entry, pw_entry, alpha, out

    def build_detector(self):
        g = self.g
        x = g.inputs[0]
        stem = self.only_consumer(x, CONV_2D)
        expect(g.shape(stem["in"][1])[1] == 5, "stem kernel")
        stem_entry = self.conv(stem, False)
        x, _ = self.activation(stem["out"][0], False)

        blocks, block_outputs = [], {}
        while [op for op in g.consumers(x) if op["code"] == DEPTHWISE_CONV_2D]:
            stride, dw_entry, pw_entry, _, x = self.block(x, False)
            block_outputs[x] = len(blocks)
            blocks.append("{%d, %s, %s}" % (stride, dw_entry, pw_entry))

        # Heads: 1x1 convolutions from two block outputs, reshaped and concatenated into
        # classificators [1, 896, 1] and regressors [1, 896, 16], the finer grid first.
        names = [g.tensors[t]["name"] for t in g.outputs]
        expect(sorted(names) == ["classificators", "regressors"], "output names")
        heads = []
        for name, per_anchor in (("classificators", 1), ("regressors", 16)):
            out = g.outputs[names.index(name)]
            concat = g.ops[g.producer[out]]
            expect(concat["code"] == CONCATENATION and len(concat["in"]) == 2, "head concatenation")
            for part in concat["in"]:
                reshape = g.ops[g.producer[part]]
                expect(reshape["code"] == RESHAPE, "head reshape")
                conv = g.ops[g.producer[reshape["in"][0]]]
                expect(conv["code"] == CONV_2D and conv["in"][0] in block_outputs, "head source")
                expect(g.shape(conv["out"][0])[3] % per_anchor == 0, "head channels")
                heads.append("{%d, %s}" % (block_outputs[conv["in"][0]], self.conv(conv, False)))
        return [
            "const Conv kStem = %s;\n" % stem_entry,
            "const int32_t kBlockCount = %d;" % len(blocks),
            "const Block kBlocks[] = {\n    %s,\n};\n" % ",\n    ".join(blocks),
            "// classificator (fine grid), classificator (coarse), regressor (fine), regressor (coarse)",
            "const Head kHeads[4] = {\n    %s,\n};\n" % ",\n    ".join(heads),
        ]

    def mesh_path(self, output):
        """The stem, the stages and the whole-map convolution that lead from the input to
        `output` (one branch of the face landmark model)."""
        g = self.g
        # Every tensor the output depends on.
        self.path, todo = set(), [output]
        while todo:
            t = todo.pop()
            if t in self.path:
                continue
            self.path.add(t)
            if t in g.producer:
                todo.extend(g.ops[g.producer[t]]["in"])

        x = g.inputs[0]
        stem = self.only_consumer(x, CONV_2D)
        expect(g.shape(stem["in"][1])[1] == 3, "stem kernel")
        stem_entry = self.conv(stem, False)
        x, stem_alpha = self.activation(stem["out"][0], True)

        stages, final = [], None
        while final is None:
            ops = [op for op in g.consumers(x) if op["out"][0] in self.path]
            codes = sorted(set(op["code"] for op in ops))
            if DEPTHWISE_CONV_2D in codes:
                stride, dw_entry, pw_entry, alpha, x = self.block(x, True)
                stages.append("{%d, 1, %s, %s, %d}" % (stride, dw_entry, pw_entry, alpha))
                continue
            expect(codes == [CONV_2D] and len(ops) == 1, "graph shape near %s" % g.tensors[x]["name"])
            conv = ops[0]
            if conv["out"][0] == output:
                final = self.conv(conv, False, whole=True)
            else:
                expect(g.shape(conv["in"][1])[1] == 1, "1x1 convolution")
                entry = self.conv(conv, False)
                x, alpha = self.activation(conv["out"][0], True)
                stages.append("{1, 0, {}, %s, %d}" % (entry, alpha))
        self.path = None
        return stem_entry, stem_alpha, stages, final

    def build_mesh(self):
        """Both outputs' paths: the stages they share (the trunk), then each branch."""
        g = self.g
        by_shape = {tuple(g.shape(t)): t for t in g.outputs}
        expect(len(g.outputs) == 2 and (1, 1, 1, 1) in by_shape and (1, 1, 1, 1404) in by_shape,
               "outputs other than the face flag and 468 landmarks")
        stem, stem_alpha, flag_stages, flag = self.mesh_path(by_shape[(1, 1, 1, 1)])
        self.split = len(self.weights)
        stem2, stem_alpha2, mark_stages, marks = self.mesh_path(by_shape[(1, 1, 1, 1404)])
        expect((stem, stem_alpha) == (stem2, stem_alpha2), "one stem")
        trunk = 0
        while flag_stages[trunk] == mark_stages[trunk]:
            trunk += 1
        expect(trunk > 0, "no shared trunk")

        def stages(name, entries):
            return ["const int32_t k%sCount = %d;" % (name, len(entries)),
                    "const Stage k%s[] = {\n    %s,\n};\n" % (name, ",\n    ".join(entries))]

        return (["const Conv kStem = %s;" % stem, "const uint32_t kStemSlopes = %d;\n" % stem_alpha]
                + self.roll_weights(marks)
                + stages("Trunk", flag_stages[:trunk])
                + stages("FlagStages", flag_stages[trunk:]) + ["const Conv kFlag = %s;\n" % flag]
                + stages("LandmarkStages", mark_stages[trunk:]) + ["const Conv kLandmarks = %s;\n" % marks]
                + ["const uint32_t kLandmarkWeightsFrom = %d;" % self.split])


    def roll_weights(self, marks):
        """The landmark branch's stages and the x, y rows of its output for ROLL_LANDMARKS, as
        int8 in blocks of ROLL_BLOCK with one fp16 scale (the block's largest magnitude / 127)
        each; model offsets from kLandmarkWeightsFrom on, the output's rows after the stages'."""
        size, inputs, outputs, kernel, _, weights, bias = (int(v) for v in marks.strip("{}").split(","))
        expect(outputs == 1404 and weights >= self.split, "landmark output")
        row = kernel * kernel * inputs
        values = list(self.weights[self.split:weights])
        rows, biases = [], []
        for mark in ROLL_LANDMARKS:
            for axis in (0, 1):
                o = mark * 3 + axis
                rows += self.weights[weights + o * row:weights + (o + 1) * row]
                biases.append(self.weights[bias + o])
        first_row = self.split + len(values)
        values += rows + biases

        def half(bits):
            return struct.unpack("<e", struct.pack("<H", bits))[0]

        quantised, scales = [], []
        for i in range(0, len(values), ROLL_BLOCK):
            block = [half(v) for v in values[i:i + ROLL_BLOCK]]
            bits = struct.unpack("<H", struct.pack("<e", max(abs(v) for v in block) / 127))[0]
            scale = half(bits)
            scales.append(bits)
            quantised += [max(-127, min(127, round(v / scale))) if scale else 0 for v in block]
        lines = ["const int32_t kRollLandmarks[6] = {%s};" % ", ".join(map(str, ROLL_LANDMARKS)),
                 "const Conv kRollMarks = {%d, %d, %d, %d, 1, %d, %d};" % (
                     size, inputs, 2 * len(ROLL_LANDMARKS), kernel, first_row, first_row + len(rows)),
                 "const uint32_t kRollWeightCount = %d;" % len(values),
                 "const int8_t kRollWeightsInt8[] = {"]
        for i in range(0, len(quantised), 24):
            lines.append("    " + ", ".join("%d" % v for v in quantised[i:i + 24]) + ",")
        lines.append("};")
        return lines + weights_array("kRollScalesFp16", scales)


# input shape -> (the builder, the header the generated file implements, its namespace)
MODELS = {
    (1, 128, 128, 3): (Writer.build_detector, "detector/cnn/model_data.h", "cnn_model"),
    (1, 192, 192, 3): (Writer.build_mesh, "detector/cnn/face_mesh_model_data.h", "mesh_model"),
}


def weights_array(name, weights):
    lines = ["const uint16_t %s[] = {" % name]
    for i in range(0, len(weights), 16):
        lines.append("    " + ", ".join("0x%04x" % v for v in weights[i:i + 16]) + ",")
    lines.append("};\n")
    return lines


def write(path, lines):
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    import os
    os.replace(tmp, path)


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    try:
        g = Graph(data)
        expect(len(g.inputs) == 1 and tuple(g.shape(g.inputs[0])) in MODELS, "input shape")
        build, header, namespace = MODELS[tuple(g.shape(g.inputs[0]))]
        w = Writer(g)
        tables = build(w)
        expect((w.split is not None) == (len(argv) == 4),
               "a second output for the landmark branch's weights, and only for the landmark model")
    except (ModelError, struct.error, IndexError, KeyError, UnicodeDecodeError) as e:
        sys.stderr.write("tflite_to_cpp: %s: %s\n" % (argv[1], e))
        return 1

    split = len(w.weights) if w.split is None else w.split
    head = ["// Generated by tools/tflite_to_cpp.py from %s. Do not edit." % argv[1].split("/")[-1],
            '#include "%s"\n' % header, "namespace tavvy::detector::%s {\n" % namespace]
    tail = ["}  // namespace tavvy::detector::%s" % namespace]
    write(argv[2], head + tables + ["const uint32_t kWeightCount = %d;" % len(w.weights)]
          + weights_array("kWeightsFp16", w.weights[:split]) + tail)
    if w.split is not None:
        write(argv[3], head + weights_array("kLandmarkWeightsFp16", w.weights[split:]) + tail)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
