// The channel catalogue's names, with the name-to-index lookup that a host
// needs to find a channel it drives a blend shape from.
using System;
using System.Collections;
using System.Collections.Generic;

namespace Kx.ExpressionMapper
{
    /// <summary>"MTEyeClose" ... "MTMouthPullR", in catalogue order: a
    /// read-only list, as KxMapper.ChannelNames always was, and IndexOf.</summary>
    public sealed class KxChannelNames : IReadOnlyList<string>
    {
        private readonly string[] names;
        private readonly Dictionary<string, int> indices;

        internal KxChannelNames(string[] names)
        {
            this.names = names;
            indices = new Dictionary<string, int>(names.Length, StringComparer.Ordinal);
            for (int i = 0; i < names.Length; ++i) indices[names[i]] = i;
        }

        public string this[int index] => names[index];
        public int Count => names.Length;

        /// <summary>The channel's index in the catalogue and in the weights
        /// (names compare exactly, case included), or -1 for a name that is
        /// no channel's.</summary>
        public int IndexOf(string name)
        {
            if (name == null) throw new ArgumentNullException(nameof(name));
            return indices.TryGetValue(name, out int index) ? index : -1;
        }

        public bool Contains(string name) => IndexOf(name) >= 0;

        public IEnumerator<string> GetEnumerator() => ((IEnumerable<string>)names).GetEnumerator();
        IEnumerator IEnumerable.GetEnumerator() => names.GetEnumerator();
    }
}
