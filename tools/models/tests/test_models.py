"""The converter's refusals and the models script's checks, on small TFLite
models built here with flatc's generated builder (the same code the
converter reads them with), and on tarballs made here.

Run by CTest as models.converter: python3 -m unittest, with KX_TFLITE_CODE
the folder of flatc's generated Python code.
"""

import base64
import hashlib
import io
import json
import os
import sys
import tarfile
import tempfile
import unittest

import flatbuffers
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
CODE = os.environ['KX_TFLITE_CODE']
sys.path.insert(0, CODE)

import face_mesh_models  # noqa: E402
import tflite_to_onnx  # noqa: E402
from tflite import (ActivationFunctionType, AddOptions, Buffer,  # noqa: E402
                    BuiltinOperator, BuiltinOptions, Conv2DOptions, Model,
                    Operator, OperatorCode, SubGraph, Tensor, TensorType)

OPS = BuiltinOperator.BuiltinOperator


def vector(builder, start, values, prepend):
    start(builder, len(values))
    for v in reversed(values):
        prepend(v)
    return builder.EndVector()


def one_operator_model(code, custom=None, options=None, weights=None, stored=True):
    """A model of one operator: input tensor 0 [1, 4, 4, 1] and, when
    `weights` are given, a float32 tensor 1 of their shape, stored in the
    model (or, not `stored`, computed), into output tensor 2.
    `options(builder)` returns (union type, offset)."""
    b = flatbuffers.Builder(1024)
    # Buffer 0 is the empty one every model starts with; 1 holds weights.
    buffers = []
    for data in [None, weights]:
        data_offset = None
        if data is not None:
            raw = np.asarray(data, np.float32).tobytes()
            data_offset = vector(b, Buffer.StartDataVector, list(raw), b.PrependUint8)
        Buffer.Start(b)
        if data_offset is not None:
            Buffer.AddData(b, data_offset)
        buffers.append(Buffer.End(b))
    shapes = [[1, 4, 4, 1], list(np.shape(weights)) if weights is not None else [1], [1, 4, 4, 1]]
    tensors = []
    for i, shape in enumerate(shapes):
        name = b.CreateString(f't{i}')
        shape_offset = vector(b, Tensor.StartShapeVector, shape, b.PrependInt32)
        Tensor.Start(b)
        Tensor.AddShape(b, shape_offset)
        Tensor.AddType(b, TensorType.TensorType.FLOAT32)
        Tensor.AddBuffer(b, 1 if i == 1 and weights is not None and stored else 0)
        Tensor.AddName(b, name)
        tensors.append(Tensor.End(b))
    option_type, option_offset = options(b) if options else (0, None)
    inputs = vector(b, Operator.StartInputsVector, [0, 1] if weights is not None else [0], b.PrependInt32)
    outputs = vector(b, Operator.StartOutputsVector, [2], b.PrependInt32)
    Operator.Start(b)
    Operator.AddOpcodeIndex(b, 0)
    Operator.AddInputs(b, inputs)
    Operator.AddOutputs(b, outputs)
    if option_offset is not None:
        Operator.AddBuiltinOptionsType(b, option_type)
        Operator.AddBuiltinOptions(b, option_offset)
    op = Operator.End(b)
    custom_name = b.CreateString(custom) if custom else None
    OperatorCode.Start(b)
    OperatorCode.AddDeprecatedBuiltinCode(b, min(code, 127))
    OperatorCode.AddBuiltinCode(b, code)
    if custom_name:
        OperatorCode.AddCustomCode(b, custom_name)
    op_code = OperatorCode.End(b)
    tensor_vector = vector(b, SubGraph.StartTensorsVector, tensors, b.PrependUOffsetTRelative)
    graph_inputs = vector(b, SubGraph.StartInputsVector, [0], b.PrependInt32)
    graph_outputs = vector(b, SubGraph.StartOutputsVector, [2], b.PrependInt32)
    ops = vector(b, SubGraph.StartOperatorsVector, [op], b.PrependUOffsetTRelative)
    SubGraph.Start(b)
    SubGraph.AddTensors(b, tensor_vector)
    SubGraph.AddInputs(b, graph_inputs)
    SubGraph.AddOutputs(b, graph_outputs)
    SubGraph.AddOperators(b, ops)
    graph = SubGraph.End(b)
    codes = vector(b, Model.StartOperatorCodesVector, [op_code], b.PrependUOffsetTRelative)
    graphs = vector(b, Model.StartSubgraphsVector, [graph], b.PrependUOffsetTRelative)
    buffer_vector = vector(b, Model.StartBuffersVector, buffers, b.PrependUOffsetTRelative)
    Model.Start(b)
    Model.AddVersion(b, 3)
    Model.AddOperatorCodes(b, codes)
    Model.AddSubgraphs(b, graphs)
    Model.AddBuffers(b, buffer_vector)
    b.Finish(Model.End(b), file_identifier=b'TFL3')
    return bytes(b.Output())


def add_options(activation):
    def build(b):
        AddOptions.Start(b)
        AddOptions.AddFusedActivationFunction(b, activation)
        return BuiltinOptions.BuiltinOptions.AddOptions, AddOptions.End(b)
    return build


def conv_options(padding=0, dilation=1):
    def build(b):
        Conv2DOptions.Start(b)
        Conv2DOptions.AddPadding(b, padding)
        Conv2DOptions.AddStrideW(b, 1)
        Conv2DOptions.AddStrideH(b, 1)
        Conv2DOptions.AddDilationWFactor(b, dilation)
        Conv2DOptions.AddDilationHFactor(b, dilation)
        return BuiltinOptions.BuiltinOptions.Conv2DOptions, Conv2DOptions.End(b)
    return build


ACT = ActivationFunctionType.ActivationFunctionType
RELU = ACT.RELU


class Refusals(unittest.TestCase):
    def test_what_is_not_converted_is_refused_by_name(self):
        # (what the model holds, what the refusal must say)
        cases = [
            (one_operator_model(OPS.SOFTMAX), 'SOFTMAX is not converted'),
            (one_operator_model(OPS.CUSTOM, custom='Landmarks2TransformMatrix'),
             'CUSTOM (Landmarks2TransformMatrix) is not converted'),
            (one_operator_model(200), 'builtin operator 200 is not converted'),
            (one_operator_model(OPS.ADD, options=add_options(ACT.TANH), weights=[[[[1.0]]]]),
             'ADD): fused activation TANH'),
            (one_operator_model(OPS.CONV_2D, options=conv_options(dilation=2),
                                weights=np.ones((1, 3, 3, 1))),
             'CONV_2D): dilated convolution'),
            # Options of the wrong table: a convolution described by ADD's.
            (one_operator_model(OPS.CONV_2D, options=add_options(0), weights=np.ones((1, 3, 3, 1))),
             'not Conv2DOptions'),
            # A convolution whose weights are computed, not stored.
            (one_operator_model(OPS.CONV_2D, options=conv_options(),
                                weights=np.ones((1, 3, 3, 1)), stored=False),
             'CONV_2D): tensor t1 is computed, where a constant is expected'),
            (one_operator_model(OPS.CONV_2D, options=conv_options()),
             'CONV_2D): 1 inputs, where it takes 2'),
        ]
        for model, message in cases:
            with self.subTest(message):
                with self.assertRaises(tflite_to_onnx.Refused) as caught:
                    tflite_to_onnx.convert(model, CODE)
                self.assertIn(message, str(caught.exception))

    def test_a_known_operator_converts(self):
        # The control: the same builder with an operator it knows.
        model = tflite_to_onnx.convert(
            one_operator_model(OPS.ADD, options=add_options(RELU), weights=[[[[2.0]]]]), CODE)
        self.assertEqual([n.op_type for n in model.graph.node], ['Add', 'Relu'])
        self.assertEqual([d.dim_value for d in model.graph.input[0].type.tensor_type.shape.dim],
                         [1, 1, 4, 4])


class SamePadding(unittest.TestCase):
    def test_output_is_the_input_over_the_stride_rounded_up(self):
        # (size, kernel, stride, pads); TFLite puts the odd row at the end.
        cases = [(192, 3, 2, (0, 1)), (96, 3, 1, (1, 1)), (128, 5, 2, (1, 2)),
                 (7, 2, 2, (0, 1)), (8, 1, 2, (0, 0)), (16, 2, 2, (0, 0))]
        for size, kernel, stride, pads in cases:
            with self.subTest(size=size, kernel=kernel, stride=stride):
                self.assertEqual(tflite_to_onnx.same_pads(size, kernel, stride), pads)
                before, after = pads
                out = (size + before + after - kernel) // stride + 1
                self.assertEqual(out, -(-size // stride))


class Package(unittest.TestCase):
    """face_mesh_models.py on tarballs made here: what it refuses."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def tarball(self, version='1.0.0', files=None, assets=b'', loader=None):
        path = os.path.join(self.dir, f'package-{len(os.listdir(self.dir))}.tgz')
        files = files or {}
        meta = {'files': [{'filename': f'/models/{name}', 'start': s, 'end': e}
                          for name, (s, e) in files.items()]}
        members = {
            'package/package.json': json.dumps({'version': version, 'license': 'Apache-2.0'}).encode(),
            'package/face_mesh_solution_packed_assets_loader.js':
                loader if loader is not None else f'  loadPackage({json.dumps(meta)});\n'.encode(),
            'package/face_mesh_solution_packed_assets.data': assets,
        }
        with tarfile.open(path, 'w:gz') as archive:
            for name, data in members.items():
                info = tarfile.TarInfo(name)
                info.size = len(data)
                archive.addfile(info, io.BytesIO(data))
        return path

    def lock(self, tarball, version='1.0.0'):
        with open(tarball, 'rb') as f:
            digest = base64.b64encode(hashlib.sha512(f.read()).digest()).decode()
        path = os.path.join(self.dir, 'package-lock.json')
        with open(path, 'w') as f:
            json.dump({'packages': {'node_modules/@mediapipe/face_mesh':
                                    {'version': version, 'integrity': f'sha512-{digest}'}}}, f)
        return path

    def run_script(self, tarball, lock):
        out = os.path.join(self.dir, 'out')
        version, integrity = face_mesh_models.pinned(lock)
        face_mesh_models.check_integrity(tarball, integrity)
        face_mesh_models.make_models(tarball, CODE, out, version)
        return out

    def test_faults_are_refused_and_leave_no_model(self):
        model = one_operator_model(OPS.ADD, options=add_options(0), weights=[[[[1.0]]]])
        both = {'face_landmark.tflite': (0, len(model)),
                'face_detection_short_range.tflite': (0, len(model))}
        softmax = one_operator_model(OPS.SOFTMAX)
        good = self.tarball(files=both, assets=model)
        other = self.tarball(files=both, assets=model + b'x')
        # (tarball, lock, what the failure says)
        cases = [
            (other, self.lock(good), 'its sha512 differs'),
            (self.tarball(version='2.0.0', files=both, assets=model), None, 'not 1.0.0'),
            (self.tarball(files={'face_landmark.tflite': (0, len(model))}, assets=model), None,
             'lists no face_detection_short_range.tflite'),
            (self.tarball(files={**both, 'face_landmark.tflite': (0, len(model) + 1)}, assets=model),
             None, 'outside the packed assets'),
            (self.tarball(files={name: (0, len(softmax)) for name in both}, assets=softmax),
             None, 'SOFTMAX is not converted'),
            (self.tarball(loader=b'nothing here'), None, 'lists no packed files'),
        ]
        for tarball, lock, message in cases:
            with self.subTest(message):
                with self.assertRaises(face_mesh_models.Failure) as caught:
                    self.run_script(tarball, lock or self.lock(tarball))
                self.assertIn(message, str(caught.exception))
                out = os.path.join(self.dir, 'out')
                made = os.listdir(out) if os.path.isdir(out) else []
                self.assertFalse([m for m in made if m.endswith('.onnx') and m.startswith('.')],
                                 'a scratch file was left')

    def test_the_pinned_package_gives_both_models_and_the_notice(self):
        model = one_operator_model(OPS.ADD, options=add_options(0), weights=[[[[1.0]]]])
        tarball = self.tarball(files={'face_landmark.tflite': (0, len(model)),
                                      'face_detection_short_range.tflite': (0, len(model))},
                               assets=model)
        out = self.run_script(tarball, self.lock(tarball))
        self.assertEqual(sorted(os.listdir(out)), sorted(
            ['face_landmark.onnx', 'face_detection_short_range.onnx', 'face_mesh_models.txt']))
        with open(os.path.join(out, 'face_mesh_models.txt')) as f:
            self.assertIn('Apache-2.0', f.read())


if __name__ == '__main__':
    unittest.main()
