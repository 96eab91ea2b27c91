// The library's C functions as the runtime calls them. Records go in as a
// reference to their first byte, which the marshaller pins for the call, so
// no code here needs to be unsafe.
using System;
using System.Runtime.InteropServices;

namespace Kx.ExpressionMapper
{
    internal static class KxNative
    {
        // The platform name: the runtime turns it into
        // libkx_expression_mapper.so.1 on Linux (the dllmap beside the
        // assembly) and kx_expression_mapper.dll on Windows.
        internal const string Library = "kx_expression_mapper";

        // reserved is a C long: pointer-sized on 64-bit Linux, 32 bits on
        // 64-bit Windows, where it travels in a 64-bit register all the same.
        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_New")]
        internal static extern KxMapperHandle New(IntPtr reserved);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_Delete")]
        internal static extern void Delete(IntPtr mapper);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_Reset")]
        internal static extern void Reset(KxMapperHandle mapper);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_Start")]
        internal static extern int Start(KxMapperHandle mapper, ref byte packet,
                                         uint size, uint width, uint height,
                                         float fov);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_Update")]
        internal static extern int Update(KxMapperHandle mapper, ref byte packet,
                                          uint size);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_GetNumChannels")]
        internal static extern int GetNumChannels(KxMapperHandle mapper);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_GetChannelNames")]
        internal static extern IntPtr GetChannelNames(KxMapperHandle mapper);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_GetChannelIds")]
        internal static extern IntPtr GetChannelIds(KxMapperHandle mapper);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_GetChannelWeights")]
        internal static extern IntPtr GetChannelWeights(KxMapperHandle mapper);

        [DllImport(Library, EntryPoint = "KX_IExpressionMapper_GetHeadPose")]
        internal static extern int GetHeadPose(KxMapperHandle mapper, out KxPose pose);

        [DllImport(Library, EntryPoint = "KX_ResultCodeMessage")]
        internal static extern IntPtr ResultCodeMessage(int code);
    }

    // Owns one mapper; the runtime calls the delete function exactly once,
    // from Dispose or, for a mapper never disposed, from the finalizer.
    internal sealed class KxMapperHandle : SafeHandle
    {
        private KxMapperHandle() : base(IntPtr.Zero, true) { }

        public override bool IsInvalid => handle == IntPtr.Zero;

        protected override bool ReleaseHandle()
        {
            KxNative.Delete(handle);
            return true;
        }
    }
}
