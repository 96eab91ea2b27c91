using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Kx.ExpressionMapper
{
    /// <summary>Result codes of Start and Update, as the library returns them.
    /// The value 1 is never used.</summary>
    public enum KxResult
    {
        /// <summary>The call succeeded.</summary>
        Success = 0,
        /// <summary>An argument is invalid, or the record is too short or its
        /// point block is malformed.</summary>
        InvalidArgument = 2,
        /// <summary>No Start has yet produced a calibration for the
        /// record's point layout.</summary>
        NotCalibrated = 3,
        /// <summary>Unknown record version, unsupported point count, a point
        /// count other than the neutral record's, or a neutral record whose
        /// anchor points all coincide.</summary>
        Unsupported = 4,
    }

    /// <summary>The head pose: translation in depth units, angles in radians
    /// relative to the neutral record. Reset value (0, 0, -1, 0, 0, 0).</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct KxPose
    {
        public float X;
        public float Y;
        public float Z;
        public float Pitch;
        public float Yaw;
        public float Roll;
    }

    /// <summary>A call the mapper refused: its result code and the library's
    /// sentence for it.</summary>
    public sealed class KxException : Exception
    {
        public KxResult Result { get; }
        public string Operation { get; }

        internal KxException(string operation, KxResult result)
            : base(operation + " refused with code " + (int)result + ": " +
                   KxMapper.Message(result))
        {
            Operation = operation;
            Result = result;
        }
    }

    /// <summary>
    /// One mapper of the native library: Start on the neutral face's record,
    /// then Update on every further record, reading CopyWeights and Pose after
    /// each. A refused record leaves the outputs of the last successful frame.
    /// A mapper must not be used from two threads at once; separate mappers
    /// are independent. Start, Update, CopyWeights and Pose allocate nothing.
    /// </summary>
    public sealed class KxMapper : IDisposable
    {
        /// <summary>Channels in the catalogue and values CopyWeights writes.</summary>
        public const int ChannelCount = 18;

        private readonly KxMapperHandle handle;
        // The library keeps the weights at one address for the mapper's life.
        private readonly IntPtr weights;
        private readonly float[] weightBuffer = new float[ChannelCount];

        public KxMapper()
        {
            handle = KxNative.New(IntPtr.Zero);
            if (handle.IsInvalid)
            {
                throw new OutOfMemoryException("the library could not create a mapper");
            }
            int count = KxNative.GetNumChannels(handle);
            if (count != ChannelCount)
            {
                handle.Dispose();
                throw new InvalidOperationException(
                    "the library reports " + count + " channels, this binding knows " +
                    ChannelCount);
            }
            weights = KxNative.GetChannelWeights(handle);
            var names = new string[count];
            var ids = new int[count];
            IntPtr namePointers = KxNative.GetChannelNames(handle);
            Marshal.Copy(KxNative.GetChannelIds(handle), ids, 0, count);
            for (int i = 0; i < count; ++i)
            {
                names[i] = Marshal.PtrToStringAnsi(
                    Marshal.ReadIntPtr(namePointers, i * IntPtr.Size));
            }
            ChannelNames = new KxChannelNames(names);
            ChannelIds = Array.AsReadOnly(ids);
        }

        /// <summary>"MTEyeClose" ... "MTMouthPullR", in catalogue order;
        /// ChannelNames.IndexOf("MTMouthAh") finds a channel's index.</summary>
        public KxChannelNames ChannelNames { get; }

        /// <summary>Each channel's ChannelId: index + 1, except the two mouth
        /// pulls, which carry 18 and 17.</summary>
        public IReadOnlyList<int> ChannelIds { get; }

        public bool IsDisposed => handle.IsClosed;

        /// <summary>Releases the mapper; later calls throw
        /// ObjectDisposedException. Disposing twice does nothing.</summary>
        public void Dispose() => handle.Dispose();

        /// <summary>The library's English sentence for a result code (a fixed
        /// one for codes it does not know).</summary>
        public static string Message(KxResult result) =>
            Marshal.PtrToStringAnsi(KxNative.ResultCodeMessage((int)result));

        /// <summary>Calibrates on a neutral-face record in a viewport of width x
        /// height pixels with vertical field of view fov (radians).</summary>
        public KxResult Start(ReadOnlySpan<byte> record, uint width, uint height, float fov)
        {
            Live();
            return (KxResult)KxNative.Start(
                handle, ref MemoryMarshal.GetReference(record), (uint)record.Length,
                width, height, fov);
        }

        /// <summary>Start with the int sizes engines give (a texture's or the
        /// screen's width and height). A negative size is refused as
        /// InvalidArgument, as a zero one is, and changes nothing.</summary>
        public KxResult Start(ReadOnlySpan<byte> record, int width, int height, float fov)
        {
            Live();
            if (width < 0 || height < 0) return KxResult.InvalidArgument;
            return Start(record, (uint)width, (uint)height, fov);
        }

        /// <summary>Start, throwing KxException on a refusal.</summary>
        public void StartOrThrow(ReadOnlySpan<byte> record, uint width, uint height, float fov)
        {
            KxResult result = Start(record, width, height, fov);
            if (result != KxResult.Success) throw new KxException("Start", result);
        }

        /// <summary>Start with int sizes, throwing KxException on a refusal.</summary>
        public void StartOrThrow(ReadOnlySpan<byte> record, int width, int height, float fov)
        {
            KxResult result = Start(record, width, height, fov);
            if (result != KxResult.Success) throw new KxException("Start", result);
        }

        /// <summary>Measures a record against the neutral face and rewrites the
        /// weights and the pose.</summary>
        public KxResult Update(ReadOnlySpan<byte> record)
        {
            Live();
            return (KxResult)KxNative.Update(
                handle, ref MemoryMarshal.GetReference(record), (uint)record.Length);
        }

        /// <summary>Update, true when the record was accepted.</summary>
        public bool TryUpdate(ReadOnlySpan<byte> record, out KxResult result)
        {
            result = Update(record);
            return result == KxResult.Success;
        }

        /// <summary>Update, throwing KxException on a refusal.</summary>
        public void UpdateOrThrow(ReadOnlySpan<byte> record)
        {
            KxResult result = Update(record);
            if (result != KxResult.Success) throw new KxException("Update", result);
        }

        /// <summary>Sets the weights to 0 and the pose to its reset value; the
        /// calibration stays, so Update works right after it.</summary>
        public void Reset()
        {
            Live();
            KxNative.Reset(handle);
        }

        /// <summary>Copies the 18 weights, in catalogue order, into the first
        /// ChannelCount places of destination.</summary>
        public void CopyWeights(Span<float> destination)
        {
            if (destination.Length < ChannelCount)
            {
                throw new ArgumentException(
                    "the destination holds " + destination.Length + " values, the weights " +
                    ChannelCount, nameof(destination));
            }
            Live();
            Marshal.Copy(weights, weightBuffer, 0, ChannelCount);
            new ReadOnlySpan<float>(weightBuffer).CopyTo(destination);
        }

        /// <summary>The pose of the last successful frame, or the reset value.</summary>
        public KxPose Pose
        {
            get
            {
                Live();
                KxNative.GetHeadPose(handle, out KxPose pose);
                return pose;
            }
        }

        private void Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException(nameof(KxMapper));
        }
    }
}
