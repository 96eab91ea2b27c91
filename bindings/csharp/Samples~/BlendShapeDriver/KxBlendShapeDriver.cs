// Drives a skinned mesh's blend shapes from the mapper. This file compiles
// only inside the engine (it uses the engine's component and mesh types);
// nothing outside the engine builds or tests it.
using System;
using System.Collections.Generic;
using Kx.ExpressionMapper;
using UnityEngine;

namespace Kx.ExpressionMapper.Samples
{
    /// <summary>
    /// Feed it one tracker record per frame (Calibrate with the neutral face,
    /// then Apply); it sets each mapped blend shape to its channel's weight
    /// (0..1, scaled to the engine's 0..100) and can turn a head transform by
    /// the pose. A refused record leaves the blend shapes as they were.
    /// </summary>
    public sealed class KxBlendShapeDriver : MonoBehaviour
    {
        [Serializable]
        public struct Binding
        {
            public string channel;     // a channel name: "MTEyeClose" ...
            public string blendShape;  // the mesh's blend shape it drives
        }

        public SkinnedMeshRenderer target;
        public Transform head;
        // The name map. Left empty, every channel drives the blend shape of
        // its own name; a rig with other names lists its pairs here.
        public List<Binding> map = new List<Binding>();

        private KxMapper mapper;
        private readonly float[] weights = new float[KxMapper.ChannelCount];
        // Blend shape index for each channel, -1 where the mesh has none.
        private readonly int[] shapeIndex = new int[KxMapper.ChannelCount];

        private void OnEnable()
        {
            mapper = new KxMapper();
            var names = new Dictionary<string, string>();
            foreach (string channel in mapper.ChannelNames) names[channel] = channel;
            if (map.Count > 0)
            {
                names.Clear();
                foreach (Binding b in map) names[b.channel] = b.blendShape;
            }
            Mesh mesh = target.sharedMesh;
            for (int i = 0; i < KxMapper.ChannelCount; ++i)
            {
                shapeIndex[i] = names.TryGetValue(mapper.ChannelNames[i], out string shape)
                    ? mesh.GetBlendShapeIndex(shape)
                    : -1;
                if (shapeIndex[i] < 0) Debug.Log("no blend shape for " + mapper.ChannelNames[i]);
            }
        }

        private void OnDisable()
        {
            mapper?.Dispose();
            mapper = null;
        }

        public KxResult Calibrate(ReadOnlySpan<byte> neutralRecord, uint width, uint height, float fov) =>
            mapper.Start(neutralRecord, width, height, fov);

        public KxResult Apply(ReadOnlySpan<byte> record)
        {
            if (!mapper.TryUpdate(record, out KxResult result)) return result;
            mapper.CopyWeights(weights);
            for (int i = 0; i < KxMapper.ChannelCount; ++i)
            {
                if (shapeIndex[i] >= 0) target.SetBlendShapeWeight(shapeIndex[i], 100f * weights[i]);
            }
            if (head != null)
            {
                KxPose pose = mapper.Pose;
                head.localRotation = Quaternion.Euler(
                    Mathf.Rad2Deg * pose.Pitch, Mathf.Rad2Deg * pose.Yaw, Mathf.Rad2Deg * pose.Roll);
            }
            return result;
        }
    }
}
